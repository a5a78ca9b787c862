// X events as the queued messages the program's logic understands.
#pragma once

#include <X11/Xlib.h>

#include "System.h"

namespace x11 {

// WM_NULL for events that carry nothing the program acts on.
TMsg Translate(const XEvent& event);

bool IsInputMessage(UINT message);

} // namespace x11
