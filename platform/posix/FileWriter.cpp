#include "FileWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SysUtils.h"

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }
    // Closes now, so that a failure of the final flush is seen; returns errno or 0.
    int Close()
    {
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

} // namespace

void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size)
{
    struct stat info {};
    if (::lstat(fileName.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        ::unlink(fileName.c_str());

    // O_NOFOLLOW: a link planted after the check above makes the creation fail instead.
    FileDescriptor file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.Get() < 0)
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason(errno));

    int error = 0;
    std::size_t done = 0;
    while (done < size && error == 0) {
        ssize_t written = ::write(file.Get(), data + done, size - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written < 0 && errno != EINTR)
            error = errno;
        else if (written == 0)
            error = ENOSPC;
    }
    int closeError = file.Close();
    if (error == 0)
        error = closeError;
    if (error != 0) {
        ::unlink(fileName.c_str());
        throw EWriteError("Stream write error: \"" + fileName + "\" could not be written. " + Reason(error));
    }
}
