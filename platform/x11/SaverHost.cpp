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

#include "Connection.h"
#include "Forms.h"
#include "HostArguments.h"
#include "Saver.h"
#include "posix/Module.h"

namespace {

TSaverHost host;
x11::HostArguments arguments;
// The private working folder, for removal: a fixed buffer, as the emergency way out reads it.
char workingFolder[4096] = "";

// The largest X resource id: the protocol keeps the top three bits of an id clear.
constexpr unsigned long kLargestWindowId = 0x1FFFFFFF;

void Say(const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", Application.Title().c_str(), line.c_str());
}

// Only before the main form exists: nothing of the program's is destroyed out of order by exit().
[[noreturn]] void Refuse(const std::string& why)
{
    Say(why);
    std::exit(1);
}

std::string Hex(unsigned long window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// What the host's window means for the program, decided here once. named: a host named it, rather
// than it being the root window of a --root started by hand.
void InHostWindow(Window window, bool named)
{
    host.Window = static_cast<HWND>(window);
    host.SingleCopy = false;
    host.ShowsDialogs = false;
    host.PrivateWorkingFolder = true;
    // The host covers its monitors, with a copy in each, of which one sounds.
    host.CoversOtherMonitors = false;
    host.SharesSound = !host.Mute;
    // A host that names its window owns the input and the pointer there. On the root window with no
    // host (--root typed in a terminal) nothing else would ever end it: the user's input does, as
    // for the full-screen program.
    host.TakesInput = !named;
    host.HidesPointer = !named;
}

} // namespace

const TSaverHost& SaverHost()
{
    return host;
}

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

void ReadSaverHost()
{
    arguments = ReadHostArguments(CommandLineArguments());
    host.Mute = arguments.mute;
    // Full screen, the other monitors are covered, as the Windows screen saver covers them.
    host.CoversOtherMonitors = true;
    // The host's display for everything the program opens, the media device's picture too.
    if (arguments.display)
        ::setenv("DISPLAY", arguments.display->c_str(), 1);
}

bool HostArgumentsNameX()
{
    return arguments.AsksForAWindow() || arguments.display.has_value();
}

void ResolveHostWindow()
{
    if (!arguments.AsksForAWindow())
        return;
    auto& x = X();
    unsigned long window = 0;
    // A window a host named, rather than the root window of a --root started by hand.
    bool named = true;
    if (arguments.windowId) {
        const auto id = ReadWindowId(*arguments.windowId);
        if (!id)
            Refuse("--window-id: \"" + *arguments.windowId + "\" is not a window number");
        window = *id;
    } else if (const char* variable = std::getenv("XSCREENSAVER_WINDOW"); variable && *variable) {
        const auto id = ReadWindowId(variable);
        if (!id)
            Refuse(std::string("XSCREENSAVER_WINDOW: \"") + variable + "\" is not a window number");
        window = *id;
    } else {
        window = x.Root();
        named = false;
    }
    // An X id has its top three bits clear. A larger number reaches the server cut to 32 bits, as
    // another window's id, whose end the program would then never notice: it names no window.
    if (window > kLargestWindowId)
        Refuse("the host window " + Hex(window) + " does not exist");
    // Watched from now on; checked after, so that it cannot go unnoticed in between.
    XSelectInput(x.Dpy(), window, named ? StructureNotifyMask : NoEventMask);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.Dpy(), window, &attributes))
        Refuse("the host window " + Hex(window) + " does not exist");
    // Nothing drawn in an input-only window can be seen: the program's window would land outside it.
    if (attributes.c_class == InputOnly)
        Refuse("the host window " + Hex(window) + " is an input-only window, which cannot show a picture");
    InHostWindow(window, named);
}

bool HostWindowGone()
{
    if (!host.Window)
        return false;
    XWindowAttributes attributes{};
    XSync(X().Dpy(), False);
    if (XGetWindowAttributes(X().Dpy(), HostWindow(), &attributes))
        return false;
    Say("the host window " + Hex(HostWindow()) + " went away while the movie was starting");
    return true;
}

Window HostWindow()
{
    return static_cast<Window>(host.Window);
}

TRect WindowArea(Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(X().Dpy(), window, &attributes))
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
