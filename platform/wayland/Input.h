// The seat's keyboard and pointer as the messages the program's logic reads.
#pragma once

#include <wayland-client.h>

namespace wayland {

// From now on the seat's keyboard and pointer, as they come and go, reach the main form.
void WatchSeat();
void ReleaseSeat();

} // namespace wayland
