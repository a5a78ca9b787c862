#include "Files.h"

#include <vector>

#include "Handles.h"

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

} // namespace

namespace win32 {

TFileId FileIdentityOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return {};
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

void DeleteRefusedFiles()
{
    for (const Refused& refused : RefusedFiles())
        if (FileIdentity(refused.name) == refused.file)
            DeleteFileA(refused.name.c_str());
    RefusedFiles().clear();
}

} // namespace win32

bool DeleteFile(const std::string& fileName)
{
    if (DeleteFileA(fileName.c_str()))
        return true;
    if (GetLastError() == ERROR_SHARING_VIOLATION)
        if (TFileId file = FileIdentity(fileName))
            RefusedFiles().push_back({fileName, file});
    return false;
}

TFileId FileIdentity(const std::string& fileName)
{
    // No access asked for and every sharing mode: whoever holds the file open is not disturbed.
    // A link is looked at, not followed.
    win32::HandlePtr file = win32::OwnFile(CreateFileA(fileName.c_str(), 0,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_EXISTING,
                                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return {};
    return win32::FileIdentityOf(file.get());
}
