// The program's one connection to the X server, and what every window needs from it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Graphics.h"
#include "TopLevels.h"

namespace x11 {

struct Atoms {
    Atom WM_PROTOCOLS, WM_DELETE_WINDOW, WM_STATE, WM_CHANGE_STATE, UTF8_STRING;
    Atom _NET_WM_NAME, _NET_WM_STATE, _NET_WM_STATE_FULLSCREEN, _NET_WM_STATE_HIDDEN;
    Atom _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ, _NET_ACTIVE_WINDOW;
    Atom _NET_WM_WINDOW_TYPE, _NET_WM_WINDOW_TYPE_DIALOG, _NET_WM_ICON, _NET_WM_PID;
    Atom _NET_SUPPORTING_WM_CHECK, _MOTIF_WM_HINTS, _MOVIESAVER_RESTORE;
};

class Connection {
public:
    // Opens the display named by DISPLAY; false when there is none.
    bool Open();
    // Gives back what was registered with AtClose, then closes the connection.
    ~Connection();
    void AtClose(std::function<void()> release) { releases_.push_back(std::move(release)); }
    Display* Dpy() const { return dpy_; }
    Window Root() const { return root_; }
    int Screen() const { return screen_; }
    const Atoms& A() const { return atoms_; }
    const std::string& Name() const { return name_; }

    // The pixel value for a colour on the default visual.
    unsigned long Pixel(TColor color) const;
    // True while a window manager runs.
    bool WindowManagerRunning() const;

    // A key's symbol without modifiers, from the server's keyboard map as read on open and after
    // each change. Xlib's own lookups fetch a changed map lazily and abort the process when memory
    // runs out halfway through the reply (say, while the error dialog waits for its Enter).
    KeySym KeySymOf(unsigned keycode) const;
    // Reads the keyboard map again; a map that cannot be read now leaves the old one in use.
    void ReadKeyboardMap();

    // The server went away: no X call may be made any more.
    bool Lost() const { return lost_; }
    void MarkLost() { lost_ = true; }
    // What ends the program once a connection of the process is lost, on whichever thread saw it;
    // it does not return.
    void (*OnLost)() = nullptr;

    // The top-level windows this program created, for as long as the connection lasts.
    TopLevels& Own() { return own_; }

    void SetText(Window window, Atom property, const std::string& text) const;
    std::string GetText(Window window) const; // _NET_WM_NAME, else WM_NAME

private:
    Display* dpy_ = nullptr;
    Window root_ = 0;
    int screen_ = 0;
    Atoms atoms_{};
    std::string name_;
    std::atomic<bool> lost_ = false;
    std::vector<std::function<void()>> releases_;
    mutable std::map<TColor, unsigned long> pixels_;
    unsigned minKeycode_ = 0;
    std::vector<KeySym> keysyms_; // column 0 of the map, from minKeycode_ on
    TopLevels own_;
};

Connection& X();

} // namespace x11
