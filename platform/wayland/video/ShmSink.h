// The picture's way to the screen on Wayland.
#pragma once

#include "gst/GstHandles.h"

namespace wayland {

// A video sink that puts each picture, at the movie's own size, into memory shared with the
// compositor (wl_shm) on a surface of its own above the window handed over through
// GstVideoOverlay, and has the compositor stretch it exactly over the overlay's render rectangle
// (wp_viewporter; no kept aspect). It takes BGRx (put a converter in front).
moviegst::ElementPtr MakeShmSink();

} // namespace wayland
