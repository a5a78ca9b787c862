// The cursor display count: while it is below zero, the program's windows show no cursor.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// Gives a top-level window the cursor the current count calls for.
void ApplyCursor(Window window);
// The window is going away.
void ForgetCursor(Window window);

} // namespace x11
