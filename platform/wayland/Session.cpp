// Which windowing system the program uses, and the connection's start and end on Wayland.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "Client.h"
#include "Input.h"
#include "Native.h"
#include "Sight.h"
#include "Surfaces.h"

namespace wayland {
namespace {

bool chosen = false;
bool tried = false;

std::string_view Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The compositor's default socket, where WAYLAND_DISPLAY does not name one.
bool DefaultSocketThere()
{
    const std::string_view runtime = Env("XDG_RUNTIME_DIR");
    struct stat info {};
    return !runtime.empty() && ::stat((std::string(runtime) + "/wayland-0").c_str(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

} // namespace

void Choose(bool hostArguments)
{
    // As toolkits allow: the user may ask for X11 (through XWayland) by hand. A host's arguments
    // name X windows, so a host's copy is an X11 program.
    const std::string_view asked = Env("MOVIESAVER_PLATFORM");
    if (asked == "x11" || hostArguments)
        return;
    const bool wayland = !Env("WAYLAND_DISPLAY").empty() || (Env("DISPLAY").empty() && DefaultSocketThere());
    if (!wayland && asked != "wayland")
        return;
    WatchSeat();
    tried = true;
    chosen = Client::Get().Open();
    if (!chosen)
        Client::Get().Close();
}

bool Chosen()
{
    return chosen;
}

bool Tried()
{
    return tried && !chosen;
}

std::string DisplayName()
{
    const std::string_view name = Env("WAYLAND_DISPLAY");
    return name.empty() ? "wayland-0" : std::string(name);
}

void Close()
{
    ReleaseSeat();
    StopWatchingSight();
    UncoverOutputs();
    ReleaseFills();
    Client::Get().Close();
}

} // namespace wayland
