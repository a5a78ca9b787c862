#include "FileWriter.h"

#include <cerrno>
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

    int error = CopyFromExecutable(file.Get(), data, size);
    std::size_t done = error == 0 ? size : 0;
    if (error < 0)
        error = 0;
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
