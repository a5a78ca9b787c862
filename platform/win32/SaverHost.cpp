#include "Win32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "HostArguments.h"
#include "Saver.h"
#include "SystemError.h"

namespace {

TSaverHost host;

// The folder this copy works in while in a host's window, and the folder it was made in, which
// becomes the current one again so that the system lets the folder go.
class PrivateFolder {
public:
    PrivateFolder(std::string path, std::string parent)
        : path_(std::move(path)),
          parent_(std::move(parent))
    {}
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder()
    {
        SetCurrentDirectoryA(parent_.c_str());
        RemoveDirectoryA(path_.c_str());
    }

private:
    std::string path_;
    std::string parent_;
};

std::optional<PrivateFolder>& Folder()
{
    static std::optional<PrivateFolder> folder;
    return folder;
}

[[noreturn]] void EndWithError(const std::string& line)
{
    if (win32::HasStandardError()) {
        std::fprintf(stderr, "%s: %s\n", Application.Title().c_str(), line.c_str());
        std::fflush(stderr);
    }
    std::exit(1);
}

// The preview in the settings' window, which owns the screen, the input and the pointer there; and
// a dialog of the preview's would stand in front of the settings.
void InHostWindow(HWND window)
{
    host.Window = win32::HandleOf(window);
    host.Mute = true;
    host.TakesInput = false;
    host.HidesPointer = false;
    host.SingleCopy = false;
    host.ShowsDialogs = false;
    host.PrivateWorkingFolder = true;
}

} // namespace

const TSaverHost& SaverHost()
{
    return host;
}

void UsePrivateWorkingFolder()
{
    std::string temp(MAX_PATH + 1, '\0');
    DWORD length = GetTempPathA(static_cast<DWORD>(temp.size()), temp.data());
    if (length == 0 || length > temp.size())
        EndWithError("cannot find the temporary folder: " + win32::SystemReason(GetLastError()));
    temp.resize(length);
    const std::string stem = temp + "moviesaver-" + std::to_string(GetCurrentProcessId());
    std::string path = stem;
    for (unsigned n = 1; !CreateDirectoryA(path.c_str(), nullptr); ++n) {
        if (GetLastError() != ERROR_ALREADY_EXISTS || n == 1000)
            EndWithError("cannot make a working folder in " + temp + ": " + win32::SystemReason(GetLastError()));
        path = stem + "-" + std::to_string(n);
    }
    if (!SetCurrentDirectoryA(path.c_str())) {
        const DWORD error = GetLastError();
        RemoveDirectoryA(path.c_str());
        EndWithError("cannot work in " + path + ": " + win32::SystemReason(error));
    }
    Folder().emplace(path, temp);
}

// Inside a host's window, that window's client area is the screen the program lays itself out on.
int ScreenMetrics(int index)
{
    RECT client;
    if (HWND window = win32::HostWindow();
        window && (index == SM_CXSCREEN || index == SM_CYSCREEN) && GetClientRect(window, &client))
        return index == SM_CXSCREEN ? client.right - client.left : client.bottom - client.top;
    return GetSystemMetrics(index);
}

namespace win32 {

void ReadSaverHost(const std::string& title)
{
    std::vector<std::string> arguments(__argv + std::min(__argc, 1), __argv + __argc);
    const HostArguments request = ReadHostArguments(arguments);
    HWND window = reinterpret_cast<HWND>(request.window);
    switch (request.request) {
    case HostRequest::Show:
        break;
    case HostRequest::Saver:
        host.CoversOtherMonitors = true;
        // Windows starts its screen saver in the system folder, which a user may not write.
        host.PrivateWorkingFolder = true;
        break;
    case HostRequest::Preview:
        // No window to play in: the host closed it, or never had one. Nothing to show.
        if (!window || !IsWindow(window))
            std::exit(0);
        InHostWindow(window);
        break;
    case HostRequest::Configure:
        MessageBoxA(IsWindow(window) ? window : nullptr, "This screen saver has no options that you can set.",
                    title.c_str(), MB_OK | MB_ICONINFORMATION);
        std::exit(0);
    case HostRequest::Password:
        // The program keeps no password: there is none to change.
        std::exit(0);
    }
}

HWND HostWindow()
{
    return Hwnd(host.Window);
}

void LeavePrivateWorkingFolder()
{
    Folder().reset();
}

} // namespace win32
