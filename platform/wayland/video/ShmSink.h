// The picture's way to the screen on Wayland.
#pragma once

#include "gst/GstHandles.h"

namespace wayland {

// A video sink that puts each picture into memory shared with the compositor (wl_shm) on a surface
// of its own above the window handed over through GstVideoOverlay, exactly over the overlay's
// render rectangle (no kept aspect). The decoder's I420 is converted there in one pass: at the
// movie's size for the compositor to stretch (wp_viewporter), or, where the program is to scale
// (ScaleChoice.h), to the rectangle in the output's own pixels, which the compositor only copies.
// It takes BGRx too, at the movie's size (put a converter in front for anything else).
moviegst::ElementPtr MakeShmSink();

} // namespace wayland
