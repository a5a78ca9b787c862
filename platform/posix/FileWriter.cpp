#include "FileWriter.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Module.h"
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

// Copies the bytes straight from the executable's file when they are part of it: the kernel moves
// them from its cache to the new file, and the process never reads them in (which would add their
// size to its memory). Returns errno, 0 when all was copied, or -1 when this way is not open and
// nothing was written.
int CopyFromExecutable(int out, const std::uint8_t* data, std::size_t size)
{
    long long offset = ExecutableFileOffset(data, size);
    if (offset < 0)
        return -1;
    FileDescriptor in(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return -1;
    off_t position = static_cast<off_t>(offset);
    std::size_t done = 0;
    while (done < size) {
        ssize_t copied = ::sendfile(out, in.Get(), &position, size - done);
        if (copied > 0)
            done += static_cast<std::size_t>(copied);
        else if (copied < 0 && errno == EINTR)
            continue;
        else if (copied < 0 && done == 0 && (errno == EINVAL || errno == ENOSYS))
            return -1;
        else
            return copied < 0 ? errno : ENOSPC;
    }
    return 0;
}

// A file-size limit must fail the write like a full disk would, not kill the process.
void IgnoreFileSizeSignal()
{
    static const bool ignored = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// Writes all bytes to the open file; returns errno, or 0.
int WriteAll(int out, const std::uint8_t* data, std::size_t size)
{
    int error = CopyFromExecutable(out, data, size);
    if (error >= 0)
        return error;
    std::size_t done = 0;
    while (done < size) {
        ssize_t written = ::write(out, data + done, size - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written < 0 && errno != EINTR)
            return errno;
        else if (written == 0)
            return ENOSPC;
    }
    return 0;
}

} // namespace

TFileId WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size)
{
    IgnoreFileSizeSignal();
    auto createError = [&](int error) {
        return EFCreateError("Cannot create file \"" + fileName + "\". " + Reason(error));
    };

    // A new file of our own beside the name: nothing that stands at the name is opened.
    std::string temporary = fileName + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0)
        throw createError(errno);
    auto discard = [&] { ::unlink(temporary.c_str()); };

    ::fchmod(file.Get(), 0644);
    int error = WriteAll(file.Get(), data, size);
    struct stat info {};
    if (error == 0 && ::fstat(file.Get(), &info) != 0)
        error = errno;
    int closeError = file.Close();
    if (error == 0)
        error = closeError;
    if (error != 0) {
        discard();
        throw EWriteError("Stream write error: \"" + fileName + "\" could not be written. " + Reason(error));
    }
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) {
        int renameError = errno;
        discard();
        throw createError(renameError);
    }
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
