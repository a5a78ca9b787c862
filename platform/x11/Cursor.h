// The cursor display count: while it is below zero, the program's windows show no cursor.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// Gives a window the cursor the current count calls for; the windows registered to carry it
// (TopLevels::CarriesCursor) get it this way, then again whenever the count crosses zero.
void ApplyCursor(Window window);

} // namespace x11
