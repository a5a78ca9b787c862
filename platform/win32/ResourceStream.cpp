#include "Win32.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "Files.h"
#include "Handles.h"
#include "SystemError.h"

TResourceStream::TResourceStream(TModuleHandle instance, const std::string& resName, const std::string& resType)
{
    HMODULE module = reinterpret_cast<HMODULE>(instance);
    HRSRC found = FindResourceA(module, resName.c_str(), resType.c_str());
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        throw EResNotFound("Resource " + resName + " not found");
    data_ = static_cast<const std::uint8_t*>(bytes);
    size_ = SizeofResource(module, found);
}

namespace {

// A name beside the file's own, in the same directory, that no other copy or earlier run uses.
std::string NewNameBeside(const std::string& fileName)
{
    static std::atomic<unsigned> counter = 0;
    return fileName + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter) + ".tmp";
}

// Writes everything to the file; 0, or the system's error code.
DWORD WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr))
            return GetLastError();
        if (written == 0)
            return ERROR_DISK_FULL;
        data += written;
        size -= written;
    }
    return 0;
}

} // namespace

TFileId TResourceStream::SaveToFile(const std::string& fileName) const
{
    const std::string cannotCreate = "Cannot create file \"" + fileName + "\". ";

    std::string newName;
    win32::HandlePtr file;
    do {
        newName = NewNameBeside(fileName);
        file = win32::OwnFile(CreateFileA(newName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    } while (!file && GetLastError() == ERROR_FILE_EXISTS);
    if (!file)
        throw EFCreateError(cannotCreate + win32::SystemReason(GetLastError()));

    DWORD error = WriteAll(file.get(), data_, size_);
    const TFileId written = win32::FileIdentityOf(file.get());
    if (!CloseHandle(file.release()) && error == 0)
        error = GetLastError();
    if (error != 0) {
        DeleteFileA(newName.c_str());
        throw EWriteError("Stream write error: \"" + fileName + "\" could not be written. " + win32::SystemReason(error));
    }
    if (!MoveFileExA(newName.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = GetLastError();
        DeleteFileA(newName.c_str());
        throw EFCreateError(cannotCreate + win32::SystemReason(error));
    }
    return written;
}
