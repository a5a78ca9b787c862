// The picture's way to the screen when the X server can stretch pictures itself.
#pragma once

#include <string>

#include "gst/GstHandles.h"

namespace x11 {

using moviegst::ElementPtr;

// A video sink that hands the X server each picture at the movie's own size, in a pixmap, and has
// the server stretch it over the overlay's render rectangle (RENDER, bilinear, edges padded). Only
// the movie's own pixels cross to the server; on a desktop the stretch runs on the graphics card.
// It takes the decoder's I420 where the server's pixels are 32-bit with the low byte first (turned
// into them on the way into the server's memory), else 32-bit RGB in the server's byte order from a
// converter in front, at any size. It draws into the window handed over through GstVideoOverlay
// and selects no input on it. `display` is the display's name.
ElementPtr MakeStretchSink(const std::string& display);

} // namespace x11
