#include "Files.h"

#include <atomic>
#include <vector>

namespace {

struct Refused {
    std::string name;
    TFileId file;
};

std::vector<Refused>& RefusedFiles()
{
    static std::vector<Refused> refused;
    return refused;
}

// A name beside the file's own, in the same directory, that no other copy or earlier run uses.
std::string NewNameBeside(const std::string& fileName)
{
    static std::atomic<unsigned> counter = 0;
    return fileName + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter) + ".tmp";
}

bool SetDeleteOnClose(HANDLE file, bool deleteOnClose)
{
    // Its one member, DeleteFile, is renamed by the system's A/W macro of that name.
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleteOnClose)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

} // namespace

namespace win32 {

TFileId FileIdentityOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return {};
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

PendingFile::~PendingFile()
{
    file_.reset();
    if (deletedByName_)
        DeleteFileA(name_.c_str());
}

DWORD PendingFile::Create(const std::string& fileName)
{
    do {
        name_ = NewNameBeside(fileName);
        file_ = OwnFile(
            CreateFileA(name_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    } while (!file_ && GetLastError() == ERROR_FILE_EXISTS);
    if (!file_)
        return GetLastError();
    // Not FILE_FLAG_DELETE_ON_CLOSE: that cannot be taken back once the file is complete. A file
    // system that cannot mark it leaves it to the destructor, as far as the program gets.
    deletedByName_ = !SetDeleteOnClose(file_.get(), true);
    return 0;
}

DWORD PendingFile::Keep()
{
    DWORD error = 0;
    if (!deletedByName_ && !SetDeleteOnClose(file_.get(), false))
        error = GetLastError();
    if (!CloseHandle(file_.release()) && error == 0)
        error = GetLastError();
    if (error != 0)
        DeleteFileA(name_.c_str());
    deletedByName_ = false;
    return error;
}

bool ReadOnlyFileAt(const std::string& fileName)
{
    const DWORD attributes = GetFileAttributesA(fileName.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Refused for now: another handle holds the file without delete sharing, or maps it.
static bool HeldByAnother(const std::string& fileName, DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && !ReadOnlyFileAt(fileName));
}

void DeleteRefusedFiles()
{
    // A media device just closed can let go of its file a moment later, its playback winding down
    // on threads of its own (Wine's does): a file still held is tried again for a little while.
    const ULONGLONG giveUp = GetTickCount64() + 2000;
    for (const Refused& refused : RefusedFiles())
        while (FileIdentity(refused.name) == refused.file && !DeleteFileA(refused.name.c_str()) &&
               HeldByAnother(refused.name, GetLastError()) && GetTickCount64() < giveUp)
            Sleep(20);
    RefusedFiles().clear();
}

} // namespace win32

bool DeleteFile(const std::string& fileName)
{
    if (DeleteFileA(fileName.c_str()))
        return true;
    if (win32::HeldByAnother(fileName, GetLastError()))
        if (TFileId file = FileIdentity(fileName))
            RefusedFiles().push_back({fileName, file});
    return false;
}

TFileId FileIdentity(const std::string& fileName)
{
    // No access asked for and every sharing mode: whoever holds the file open is not disturbed.
    // A link is looked at, not followed.
    win32::HandlePtr file =
        win32::OwnFile(CreateFileA(fileName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return {};
    return win32::FileIdentityOf(file.get());
}
