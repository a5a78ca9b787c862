// Whether anything of the main form can be seen on Wayland: the compositor shows its surface (it
// answers the surface's frame requests; it sends none for a surface it does not draw) on an output
// that is powered on (where the compositor tells, wlroots' output power management). The form is
// told when that changes (TForm::SetSeen), within about a second.
#pragma once

#include "Native.h"

namespace wayland {

// (WatchSight, in Native.h, starts it.) Before the connection closes.
void StopWatchingSight();

} // namespace wayland
