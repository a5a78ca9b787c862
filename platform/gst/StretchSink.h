// The picture's way to the screen when the X server can stretch pictures itself.
#pragma once

#include <string>

#include "GstHandles.h"

namespace moviegst {

// A video sink that hands the X server each picture at the movie's own size, in a pixmap, and has
// the server stretch it over the overlay's render rectangle (RENDER, bilinear, edges padded). Only
// the movie's own pixels cross to the server; on a desktop the stretch runs on the graphics card.
// It takes RGB at any size (put a converter in front), draws into the window handed over through
// GstVideoOverlay and selects no input on it. `display` is the display's name.
ElementPtr MakeStretchSink(const std::string& display);

} // namespace moviegst
