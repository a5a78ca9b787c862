#include "Win32.h"

#include <algorithm>
#include <limits>

#include "Files.h"
#include "SystemError.h"

TResourceStream::TResourceStream(TModuleHandle instance, const std::string& resName, const std::string& resType)
{
    HMODULE module = reinterpret_cast<HMODULE>(instance);
    HRSRC found = FindResourceA(module, resName.c_str(), resType.c_str());
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        throw EResNotFound("Resource " + resName + " not found");
    // Points into the module's own image without a copy, so the module must stay loaded as long as
    // the stream is used.
    data_ = static_cast<const std::uint8_t*>(bytes);
    size_ = SizeofResource(module, found);
}

namespace {

// Writes everything to the file; 0, or the system's error code.
DWORD WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // WriteFile counts in a DWORD, so 3,000,000,000 bytes go as 2,147,483,647 and then
        // 852,516,353.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr))
            return GetLastError();
        // Success with nothing written would otherwise repeat this loop forever.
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
    // The user's read-only file is theirs to keep: it is not replaced, as it could not be written.
    if (win32::ReadOnlyFileAt(fileName))
        throw EFCreateError(cannotCreate + win32::SystemReason(ERROR_ACCESS_DENIED));

    win32::PendingFile file;
    if (DWORD error = file.Create(fileName))
        throw EFCreateError(cannotCreate + win32::SystemReason(error));
    DWORD error = WriteAll(file.Handle(), data_, size_);
    const TFileId written = win32::FileIdentityOf(file.Handle());
    if (error == 0)
        error = file.Keep();
    if (error != 0)
        throw EWriteError("Stream write error: \"" + fileName + "\" could not be written. " +
                          win32::SystemReason(error));

    // Looked at again: such a file may have come while the movie was written.
    error = win32::ReadOnlyFileAt(fileName) ? ERROR_ACCESS_DENIED : 0;
    if (error == 0 && !MoveFileExA(file.Name().c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING))
        error = GetLastError();
    if (error != 0) {
        DeleteFileA(file.Name().c_str());
        throw EFCreateError(cannotCreate + win32::SystemReason(error));
    }
    return written;
}
