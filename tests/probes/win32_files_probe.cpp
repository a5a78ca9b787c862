// Windows test helper: the class library's file deletion while another handle holds the file, as
// the media device holds the working file. Prints what happened; exits with 0 when all held.
#include "win32/Files.h"

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void Check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    failures += condition ? 0 : 1;
}

bool Exists(const char* name)
{
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

void Write(const char* name, const char* text)
{
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(file);
}

HANDLE HoldWithoutDeleteSharing(const char* name)
{
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

int main()
{
    // Held open: refused now, deleted once the holder has let go.
    Write("held.dat", "held");
    const TFileId written = FileIdentity("held.dat");
    Check(static_cast<bool>(written), "a file has an identity");
    HANDLE holder = HoldWithoutDeleteSharing("held.dat");
    Check(!DeleteFile("held.dat"), "a file held open is refused");
    Check(Exists("held.dat"), "and is still there");
    Check(FileIdentity("held.dat") == written, "its identity can be read while it is held");
    CloseHandle(holder);
    win32::DeleteRefusedFiles();
    Check(!Exists("held.dat"), "it goes once the holder has let go");

    // Replaced by another file meanwhile: that one stays.
    Write("replaced.dat", "first");
    holder = HoldWithoutDeleteSharing("replaced.dat");
    Check(!DeleteFile("replaced.dat"), "a file held open is refused");
    CloseHandle(holder);
    MoveFileExA("replaced.dat", "moved-away.dat", MOVEFILE_REPLACE_EXISTING);
    Write("replaced.dat", "second");
    win32::DeleteRefusedFiles();
    Check(Exists("replaced.dat"), "a name that stands for another file by then is left alone");
    DeleteFileA("replaced.dat");
    DeleteFileA("moved-away.dat");

    // Nothing at the name: quietly nothing.
    Check(!DeleteFile("missing.dat"), "a missing file is not deleted");
    Check(!FileIdentity("missing.dat"), "and has no identity");
    return failures == 0 ? 0 : 1;
}
