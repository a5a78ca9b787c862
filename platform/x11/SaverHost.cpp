// Playing in a host's window on X11: the arguments read once at start-up, the host's window checked
// and watched, and a working folder of this copy's own.
#include "SaverHost.h"

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Connection.h"
#include "Forms.h"
#include "SaverArguments.h"
#include "SaverHostX11.h"

namespace {

TSaverHost host;
x11::SaverArguments arguments;
// The private working folder, for removal: a fixed buffer, as the emergency way out reads it.
char workingFolder[4096] = "";

std::vector<std::string> CommandLineArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        words.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (!words.empty())
        words.erase(words.begin()); // the program's own name
    return words;
}

[[noreturn]] void Refuse(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", Application.Title().c_str(), why.c_str());
    std::exit(1);
}

std::string Hex(unsigned long window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

} // namespace

const TSaverHost& SaverHost() { return host; }

void UsePrivateWorkingFolder()
{
    // The first usable of the runtime folder, the temporary folder and /tmp. A relative one is made
    // absolute now: the folder is removed by its name after the program has moved into it.
    auto usable = [](const char* path) {
        struct stat info {};
        return path && *path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && ::access(path, W_OK) == 0;
    };
    std::string base = "/tmp";
    for (const char* candidate : {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR")}) {
        if (usable(candidate)) {
            base = candidate;
            break;
        }
    }
    if (base.front() != '/') {
        char* current = ::getcwd(nullptr, 0);
        if (current)
            base = std::string(current) + "/" + base;
        std::free(current);
    }
    std::string folder = base + "/moviesaver-XXXXXX";
    if (folder.size() >= sizeof workingFolder || !::mkdtemp(folder.data()))
        Refuse("cannot make a working folder in \"" + base + "\": " + std::strerror(errno));
    if (::chdir(folder.c_str()) != 0) {
        const int error = errno;
        ::rmdir(folder.c_str());
        Refuse("cannot use the working folder \"" + folder + "\": " + std::strerror(error));
    }
    std::strcpy(workingFolder, folder.c_str());
}

namespace x11 {

void ReadHostArguments()
{
    arguments = ReadSaverArguments(CommandLineArguments());
    host.Mute = arguments.mute;
    // The host's display for everything the program opens, the media device's picture too.
    if (arguments.display)
        ::setenv("DISPLAY", arguments.display->c_str(), 1);
}

void ResolveHostWindow()
{
    if (!arguments.InHostWindow())
        return;
    auto& x = X();
    unsigned long window = 0;
    if (arguments.windowId) {
        const auto id = ReadWindowId(*arguments.windowId);
        if (!id)
            Refuse("--window-id: \"" + *arguments.windowId + "\" is not a window number");
        window = *id;
    } else if (const char* named = std::getenv("XSCREENSAVER_WINDOW"); named && *named) {
        const auto id = ReadWindowId(named);
        if (!id)
            Refuse(std::string("XSCREENSAVER_WINDOW: \"") + named + "\" is not a window number");
        window = *id;
    } else {
        window = x.Root();
    }
    // Watched from now on; checked after, so that it cannot go unnoticed in between.
    XSelectInput(x.Dpy(), window, window == x.Root() ? NoEventMask : StructureNotifyMask);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.Dpy(), window, &attributes))
        Refuse("the host window " + Hex(window) + " does not exist");
    host.Mode = TSaverMode::HostWindow;
    host.Window = static_cast<HWND>(window);
}

void CheckHostWindowStillThere()
{
    if (!InHostWindow())
        return;
    XWindowAttributes attributes{};
    XSync(X().Dpy(), False);
    if (!XGetWindowAttributes(X().Dpy(), HostWindow(), &attributes)) {
        RemovePrivateWorkingFolder();
        Refuse("the host window " + Hex(HostWindow()) + " went away while the movie was starting");
    }
}

bool InHostWindow() { return host.Mode == TSaverMode::HostWindow; }

Window HostWindow() { return static_cast<Window>(host.Window); }

TRect HostArea()
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(X().Dpy(), HostWindow(), &attributes))
        return Rect(0, 0, 1, 1);
    return Rect(0, 0, attributes.width, attributes.height);
}

void RemovePrivateWorkingFolder()
{
    if (workingFolder[0]) {
        ::rmdir(workingFolder);
        workingFolder[0] = '\0';
    }
}

} // namespace x11
