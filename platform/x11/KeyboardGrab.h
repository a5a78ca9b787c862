// The keyboard taken for the main window once it is on the screen, so that keys reach the program
// wherever the focus goes (a window that takes the focus later, a window manager that keeps it
// elsewhere). Events for the program's own windows are still reported to them as usual, so the
// error dialog keeps its keys.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// Takes the keyboard for the window now, or, while another client holds it, tries again every few
// milliseconds for a couple of seconds, driven by the event loop. The server gives it back when
// the window leaves the screen; the next call takes it again.
void GrabKeyboardFor(Window window);

// Stops trying and gives the keyboard back.
void ReleaseKeyboard();

} // namespace x11
