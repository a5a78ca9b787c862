// The Windows side of the program's file handling.
#pragma once

#include "Win32.h"

#include <string>

#include "Handles.h"

namespace win32 {

// Which file an open handle is: the volume's serial number and the file's index on it.
TFileId FileIdentityOf(HANDLE file);

// Windows keeps a file that another handle holds open without FILE_SHARE_DELETE (as the media
// device holds the working file until it is closed): DeleteFile remembers such a refusal, and the
// application tries again here once its forms, and with them the device, are gone. A name that
// meanwhile stands for another file is left alone.
void DeleteRefusedFiles();

// A new file beside a name, written in full before it takes the name. Until it is kept, the
// system deletes it as its handle closes, however the program ends: a copy that dies while it
// writes leaves no partial file behind.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Creates it for writing, under a name beside fileName that no other copy or run uses; 0, or
    // the system's error code.
    DWORD Create(const std::string& fileName);
    HANDLE Handle() const { return file_.get(); }
    const std::string& Name() const { return name_; }
    // Closes it and keeps it under Name(); 0, or the system's error code (it is gone then).
    DWORD Keep();

private:
    std::string name_;
    HandlePtr file_;
    // Where the system cannot delete it at close, it is deleted by name instead.
    bool deletedByName_ = false;
};

// Whether a file (not a directory) stands at the name with the read-only attribute: the user
// keeps it from being changed, so the program must not replace it either.
bool ReadOnlyFileAt(const std::string& fileName);

} // namespace win32
