// Windows test helper: starts a program the way a shell would, with a chosen show command, or
// sends a window the restore command a taskbar sends.
//   win32_launch minimised <program> [arguments...]   started with SW_SHOWMINNOACTIVE; waits for
//                                                     it and exits with its exit code
//   win32_launch restore <window title>               WM_SYSCOMMAND SC_RESTORE to that window
//   win32_launch minimise <window title>              that window minimised (ShowWindow)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "minimised") == 0) {
        std::string commandLine;
        for (int i = 2; i < argc; ++i)
            commandLine += std::string(i > 2 ? " " : "") + "\"" + argv[i] + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWMINNOACTIVE;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(argv[2], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            std::fprintf(stderr, "win32_launch: cannot start %s (error %lu)\n", argv[2], GetLastError());
            return 2;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 2;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return static_cast<int>(code);
    }
    if (argc == 3 && (std::strcmp(argv[1], "restore") == 0 || std::strcmp(argv[1], "minimise") == 0)) {
        HWND window = FindWindowA(nullptr, argv[2]);
        if (!window) {
            std::fprintf(stderr, "win32_launch: no window \"%s\"\n", argv[2]);
            return 1;
        }
        if (argv[1][0] == 'r')
            PostMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        else
            ShowWindow(window, SW_MINIMIZE);
        return 0;
    }
    std::fprintf(stderr, "usage: win32_launch minimised <program> [arguments...] | restore <window title> | "
                         "minimise <window title>\n");
    return 2;
}
