// Where the primary monitor is.
#pragma once

#include <X11/Xlib.h>

#include "System.h"

namespace x11 {

// The primary monitor's area on the X screen (XRandR), else the whole screen.
TRect PrimaryMonitor();

// From now on a change of the screen's size or of its monitors comes as an event on the root.
void WatchScreenChanges();
// True for such an event; Xlib's idea of the screen's size is brought up to date.
bool IsScreenChange(XEvent& event);

} // namespace x11
