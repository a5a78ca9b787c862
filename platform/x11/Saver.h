// What the X11 platform needs of the saver host mode beyond the portable contract.
#pragma once

#include <X11/Xlib.h>

#include "System.h"

namespace x11 {

// Before the display is opened: reads the arguments (and takes --display).
void ReadSaverHost();
// The arguments are a host's (they name an X window or display): the program is then an X11 one.
bool HostArgumentsNameX();
// Once the display is open: finds and checks the host's window, starts watching it, and decides
// what playing there means (SaverHost()). A window that cannot be used (none by that number, an
// input-only one) ends the program with a one-line error and status 1, before any form exists.
void ResolveHostWindow();

// Just before the movie starts: true when the host's window has gone meanwhile, after saying so in
// one line. The program then ends through its main block, with status 1.
bool HostWindowGone();

// The host's window, None when the program runs full screen: SaverHost().Window, as X knows it.
Window HostWindow();
// A window's area in its own coordinates (a host's window is the screen the program lays itself out
// on).
TRect WindowArea(Window window);

// When SaverHost().CoversOtherMonitors, the main form has every other monitor covered in black while
// it shows: top-level windows of the program, so input there is input to the program.
// Covers the other monitors, outside the primary one, as they are now (again, after a change of the
// screen).
void CoverOtherMonitors();
void UncoverOtherMonitors();
// One of those covers.
bool IsCover(Window window);

// Async-signal-safe: removes this copy's working folder, if it made one (it must be empty by then).
void RemovePrivateWorkingFolder();

} // namespace x11
