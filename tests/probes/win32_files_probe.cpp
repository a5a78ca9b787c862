// Windows test helper: the class library's file deletion while another handle holds the file, as
// the media device holds the working file, and the new file the working file is written into.
// Prints what happened; exits with 0 when all held.
//   win32_files_probe            deleting a file while it is held
//   win32_files_probe new        the new file the working file is written into, and a read-only
//                                file at a name
//   win32_files_probe killed     starts writing a new file beside work.dat, says "writing <name>",
//                                and waits to be killed in the middle
#include "win32/Files.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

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

// A holder's thread: closes the handle it is given after 300 ms.
DWORD WINAPI LetGoLater(LPVOID held)
{
    Sleep(300);
    CloseHandle(static_cast<HANDLE>(held));
    return 0;
}

} // namespace

// Half of a write, then nothing more until the process is killed from outside.
int WriteUntilKilled()
{
    win32::PendingFile file;
    if (DWORD error = file.Create("work.dat")) {
        std::printf("FAILED: cannot create a new file (error %lu)\n", error);
        return 1;
    }
    DWORD written = 0;
    WriteFile(file.Handle(), "half", 4, &written, nullptr);
    std::printf("writing %s\n", file.Name().c_str());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 1;
}

void CheckNewFiles()
{
    std::optional<win32::PendingFile> givenUp(std::in_place);
    Check(givenUp->Create("work.dat") == 0, "a new file is created beside a name");
    const std::string name = givenUp->Name();
    Check(name != "work.dat" && name.starts_with("work.dat."), "under a name of its own beside it");
    Check(Exists(name.c_str()), "it is there while it is written");
    DWORD written = 0;
    WriteFile(givenUp->Handle(), "half", 4, &written, nullptr);
    // Given up: the process goes on, the file does not.
    givenUp.reset();
    Check(!Exists(name.c_str()), "a new file given up before it is kept is gone");

    win32::PendingFile file;
    file.Create("work.dat");
    WriteFile(file.Handle(), "whole", 5, &written, nullptr);
    Check(file.Keep() == 0, "a complete file is kept");
    Check(Exists(file.Name().c_str()), "and stays once closed");
    Check(MoveFileExA(file.Name().c_str(), "work.dat", MOVEFILE_REPLACE_EXISTING) != FALSE, "and takes the name");
    Check(Exists("work.dat"), "under which it stays");
    DeleteFileA("work.dat");

    Write("readonly.dat", "the user's");
    SetFileAttributesA("readonly.dat", FILE_ATTRIBUTE_READONLY);
    Check(win32::ReadOnlyFileAt("readonly.dat"), "a read-only file is seen as such");
    Check(!win32::ReadOnlyFileAt("missing.dat"), "a missing file is not read-only");
    SetFileAttributesA("readonly.dat", FILE_ATTRIBUTE_NORMAL);
    Check(!win32::ReadOnlyFileAt("readonly.dat"), "nor a writable one");
    DeleteFileA("readonly.dat");
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "killed") == 0)
        return WriteUntilKilled();
    if (argc == 2 && std::strcmp(argv[1], "new") == 0) {
        CheckNewFiles();
        return failures == 0 ? 0 : 1;
    }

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

    // Let go only a moment after the end has begun, as a closing media device may: it goes too.
    Write("late.dat", "late");
    holder = HoldWithoutDeleteSharing("late.dat");
    Check(!DeleteFile("late.dat"), "a file held open is refused");
    HANDLE letGo = CreateThread(nullptr, 0, LetGoLater, holder, 0, nullptr);
    win32::DeleteRefusedFiles();
    WaitForSingleObject(letGo, INFINITE);
    CloseHandle(letGo);
    Check(!Exists("late.dat"), "it goes when the holder lets go a moment after the end has begun");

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
