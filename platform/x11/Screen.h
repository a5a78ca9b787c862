// Where the primary monitor is.
#pragma once

#include "System.h"

namespace x11 {

// The primary monitor's area on the X screen (XRandR), else the whole screen.
TRect PrimaryMonitor();

} // namespace x11
