// Failures raised by the class library and the program: one exception family carrying a message
// in the user's terms.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message)
    {}
    std::string Message() const { return what(); }
};

// A resource the executable should carry is not there.
class EResNotFound : public Exception {
    using Exception::Exception;
};
// A file could not be created or opened.
class EFCreateError : public Exception {
    using Exception::Exception;
};
// Writing to a stream failed (for a file: usually a full disk).
class EWriteError : public Exception {
    using Exception::Exception;
};
// The media device refused an operation.
class EMCIDeviceError : public Exception {
    using Exception::Exception;
};

// The text the error dialog shows: the message, with a full stop added when it lacks one.
std::string ErrorDialogText(const std::string& message);
