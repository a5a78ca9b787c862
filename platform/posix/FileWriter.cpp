#include "FileWriter.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <utility>

#include "EmergencyEnd.h"
#include "FileDescriptor.h"
#include "OwnFile.h"
#include "SysUtils.h"

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

// Copies the bytes straight from the executable's file when they are part of it: the kernel moves
// them from its cache to the new file, and the process never reads them in (which would add their
// size to its memory). Returns errno, 0 when all was copied, or -1 when this way is not open and
// nothing was written.
int CopyFromExecutable(int out, long long offset, std::size_t size)
{
    const int in = OwnFile().descriptor;
    if (offset < 0 || in < 0)
        return -1;
    off_t position = static_cast<off_t>(offset);
    std::size_t done = 0;
    while (done < size) {
        ssize_t copied = ::sendfile(out, in, &position, size - done);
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
int WriteAll(int out, const std::uint8_t* data, std::size_t size, long long fileOffset)
{
    int error = CopyFromExecutable(out, fileOffset, size);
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

// The folder a file name lies in, for a file made there before it has a name.
std::string FolderOf(const std::string& fileName)
{
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

// True when a file stands at the name that this user could not write through: it is the user's
// own read-only file, and replacing it would lose it. A symbolic link is replaced, never followed.
bool ProtectedAgainstWriting(const std::string& fileName)
{
    struct stat info {};
    if (::lstat(fileName.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    return ::faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// A new file without a name in the folder, so that a process killed while writing leaves nothing
// behind; -1 (errno set) where the file system cannot make one.
int OpenUnnamed(const std::string& folder)
{
    // It gets its name through /proc; without /proc it could get none.
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

bool UnnamedNotSupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// The file being named, or named last, for an emergency end to take away again.
struct Naming {
    std::atomic<bool> underWay{false};
    std::atomic<bool> known{false};
    char name[PATH_MAX] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
Naming naming;

// Begins a naming, or, once an emergency end has begun, never: the file then goes with the process.
bool BeginNaming(const std::string& fileName, const struct stat& info)
{
    if (fileName.size() >= sizeof naming.name)
        return true; // too long for a name of its own folder: the naming fails by itself
    naming.known = false;
    std::memcpy(naming.name, fileName.c_str(), fileName.size() + 1);
    naming.device = info.st_dev;
    naming.inode = info.st_ino;
    naming.known = true;
    naming.underWay = true;
    if (emergency::InProgress()) {
        naming.underWay = false;
        return false;
    }
    return true;
}

// Gives the complete unnamed file the name, replacing whatever stands there; returns errno or 0.
int NameUnnamed(int fd, const std::string& fileName)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fileName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    // Something stands at the name: link beside it, then rename over it in one step.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = fileName + ".XXXXXX";
        int probe = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (probe < 0)
            return errno;
        ::close(probe);
        ::unlink(temporary.c_str());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (::rename(temporary.c_str(), fileName.c_str()) != 0) {
            int error = errno;
            ::unlink(temporary.c_str());
            return error;
        }
        return 0;
    }
    return EEXIST;
}

} // namespace

TFileId WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size, long long fileOffset)
{
    IgnoreFileSizeSignal();
    auto createError = [&](int error) {
        return EFCreateError("Cannot create file \"" + fileName + "\". " + Reason(error));
    };
    if (ProtectedAgainstWriting(fileName))
        throw createError(EACCES);

    // A new file of our own: nothing that stands at the name is opened. Without a name while it is
    // written where the file system allows, else under a temporary name beside it.
    std::string temporary;
    FileDescriptor file(OpenUnnamed(FolderOf(fileName)));
    if (file.Get() < 0) {
        if (!UnnamedNotSupported(errno))
            throw createError(errno);
        temporary = fileName + ".XXXXXX";
        FileDescriptor named(::mkostemp(temporary.data(), O_CLOEXEC));
        if (named.Get() < 0)
            throw createError(errno);
        ::fchmod(named.Get(), 0644);
        file.Swap(named);
    }
    auto discard = [&] {
        if (!temporary.empty())
            ::unlink(temporary.c_str());
    };

    int error = WriteAll(file.Get(), data, size, fileOffset);
    struct stat info {};
    if (error == 0 && ::fstat(file.Get(), &info) != 0)
        error = errno;
    if (error != 0) {
        file.Close();
        discard();
        throw EWriteError("Stream write error: \"" + fileName + "\" could not be written. " + Reason(error));
    }
    if (!BeginNaming(fileName, info)) {
        file.Close();
        discard();
        for (;;)
            ::pause(); // the emergency end on another thread ends the process
    }
    struct NamingDone {
        ~NamingDone() { naming.underWay = false; }
    } namingDone;
    int nameError = temporary.empty() ? NameUnnamed(file.Get(), fileName) : 0;
    int closeError = file.Close();
    if (error == 0 && nameError == 0 && closeError != 0) {
        // The last flush failed: the file named is not whole.
        if (temporary.empty())
            ::unlink(fileName.c_str());
        discard();
        throw EWriteError("Stream write error: \"" + fileName + "\" could not be written. " + Reason(closeError));
    }
    if (nameError != 0)
        throw createError(nameError);
    if (!temporary.empty() && ::rename(temporary.c_str(), fileName.c_str()) != 0) {
        int renameError = errno;
        discard();
        throw createError(renameError);
    }
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void RemoveFileBeingWritten()
{
    // A naming under way takes microseconds; a stalled file system gets a second.
    for (int i = 0; i < 1000 && naming.underWay.load(); ++i) {
        timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    if (!naming.known.load())
        return;
    struct stat info {};
    if (::lstat(naming.name, &info) == 0 && info.st_dev == naming.device && info.st_ino == naming.inode)
        ::unlink(naming.name);
}
