// Where the monitors are.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "System.h"

namespace x11 {

struct TMonitor {
    TRect Area; // on the X screen
    bool Primary = false;
};
// The monitors as they are now (RandR 1.5, else Xinerama); none when the server knows of none.
// Exactly one is primary: the one RandR names, else the first.
std::vector<TMonitor> Monitors();
// The primary monitor's area on the X screen, else the whole screen.
TRect PrimaryMonitor();
// The screen the program lays itself out on: the primary monitor, or in a host's window that window.
TRect ScreenArea();

// From now on a change of the screen's size or of its monitors comes as an event on the root.
void WatchScreenChanges();
// True for such an event; Xlib's idea of the screen's size is brought up to date.
bool IsScreenChange(XEvent& event);

// After a change of the screen has been served: the pointer motions the server has reported until
// now go unread. They are its own moves of the pointer off a monitor that went, in the coordinates
// of where the main form lay before it followed the screen; the program reads where the pointer is
// afresh instead.
void DropMotionSoFar();

// The screen area the main form was last laid out for, and whether the primary monitor differs from
// it now. A window manager resizes a full-screen window to a changed screen on its own, and that
// resize may be the first sign of the change the program gets.
void NoteLaidOutFor(const TRect& area);
bool ScreenDiffersFromLayout();

} // namespace x11
