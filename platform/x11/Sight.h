// Whether anything of the main form can be seen: its window mapped and not covered whole, inside a
// host's window that is mapped, on a monitor that is powered on. The form is told when that changes
// (TForm::SetSeen), within one look at the monitor's power, about a second, at the most.
#pragma once

#include <X11/Xlib.h>

#include "Forms.h"

namespace x11 {

// From the moment the main form is put on the screen.
void WatchSight(TForm& form);
// Every event, before it goes anywhere else.
void NoteSight(const XEvent& event);

} // namespace x11
