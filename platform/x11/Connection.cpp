#include "Connection.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace x11 {

Connection& X()
{
    static Connection connection;
    return connection;
}

namespace {

thread_local bool onMainThread = false;

// Called for every connection of the process, the media device's own included.
int OnIOError(Display* dpy)
{
    if (dpy == X().Dpy() && onMainThread) {
        X().MarkLost();
        return 0; // the exit handler below returns too, so the event loop can clean up
    }
    // Another thread's connection (the picture sink's): the server is gone, and the event loop may
    // be waiting on this very thread, so the clean-up runs here.
    X().MarkLost();
    if (X().OnLost)
        X().OnLost();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void KeepRunning(Display*, void*) {}

// A request about a window that another client has just destroyed, say, is no reason to end the
// program (Xlib's default handler exits).
int IgnoreProtocolError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool Connection::Open()
{
    onMainThread = true;
    const char* env = std::getenv("DISPLAY");
    name_ = env ? env : "";
    // The keyboard as the core protocol has it: the server then announces each change of the map
    // with MappingNotify, which the event loop answers by reading it again (ReadKeyboardMap).
    XkbIgnoreExtension(True);
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_)
        return false;
    XSetIOErrorHandler(OnIOError);
    XSetErrorHandler(IgnoreProtocolError);
    XSetIOErrorExitHandler(dpy_, KeepRunning, nullptr);
    name_ = DisplayString(dpy_);
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);

    const char* names[] = {"WM_PROTOCOLS",
                           "WM_DELETE_WINDOW",
                           "WM_STATE",
                           "WM_CHANGE_STATE",
                           "UTF8_STRING",
                           "_NET_WM_NAME",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_WM_ICON",
                           "_NET_WM_PID",
                           "_NET_SUPPORTING_WM_CHECK",
                           "_MOTIF_WM_HINTS",
                           "_MOVIESAVER_RESTORE"};
    constexpr int count = sizeof names / sizeof names[0];
    static_assert(sizeof(Atoms) == count * sizeof(Atom));
    XInternAtoms(dpy_, const_cast<char**>(names), count, False, reinterpret_cast<Atom*>(&atoms_));
    ReadKeyboardMap();
    return true;
}

void Connection::ReadKeyboardMap()
{
    int min = 0, max = 0, perCode = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy_, KeyCode(min), max - min + 1, &perCode);
    if (!map)
        return;
    try {
        std::vector<KeySym> column(perCode > 0 ? size_t(max - min + 1) : 0);
        for (size_t i = 0; i < column.size(); ++i)
            column[i] = map[i * size_t(perCode)];
        keysyms_.swap(column);
        minKeycode_ = unsigned(min);
    } catch (const std::bad_alloc&) {
    }
    XFree(map);
}

KeySym Connection::KeySymOf(unsigned keycode) const
{
    if (keycode < minKeycode_ || keycode - minKeycode_ >= keysyms_.size())
        return NoSymbol;
    return keysyms_[keycode - minKeycode_];
}

Connection::~Connection()
{
    if (!dpy_ || lost_)
        return;
    for (auto it = releases_.rbegin(); it != releases_.rend(); ++it)
        (*it)();
    XCloseDisplay(dpy_);
}

unsigned long Connection::Pixel(TColor color) const
{
    TColor rgb = ColorToRGB(color);
    // Each allocation is a round trip to the server; the program uses a handful of colours.
    if (auto known = pixels_.find(rgb); known != pixels_.end())
        return known->second;
    XColor xc{};
    xc.red = static_cast<unsigned short>((rgb & 0xFF) * 257);
    xc.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    xc.blue = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    xc.flags = DoRed | DoGreen | DoBlue;
    unsigned long pixel = XAllocColor(dpy_, DefaultColormap(dpy_, screen_), &xc)
                              ? xc.pixel
                              : (rgb == 0 ? BlackPixel(dpy_, screen_) : WhitePixel(dpy_, screen_));
    pixels_[rgb] = pixel;
    return pixel;
}

bool Connection::WindowManagerRunning() const
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    bool running = false;
    if (XGetWindowProperty(dpy_, root_, atoms_._NET_SUPPORTING_WM_CHECK, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
        running = items == 1;
        XFree(data);
    }
    return running;
}

void Connection::SetText(Window window, Atom property, const std::string& text) const
{
    // Both the legacy and the UTF-8 name, so every client finds it.
    if (property == XA_WM_NAME) {
        XChangeProperty(dpy_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        property = atoms_._NET_WM_NAME;
    }
    XChangeProperty(dpy_, window, property, atoms_.UTF8_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

std::string Connection::GetText(Window window) const
{
    for (Atom property : {atoms_._NET_WM_NAME, static_cast<Atom>(XA_WM_NAME)}) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            std::string text(reinterpret_cast<char*>(data), format == 8 ? items : 0);
            XFree(data);
            if (type != None)
                return text;
        }
    }
    return {};
}

} // namespace x11
