// The picture's way to the screen when the X server can stretch pictures itself.
#pragma once

#include <string>

#include "gst/GstHandles.h"

namespace x11 {

using moviegst::ElementPtr;

// A video sink that shows each picture stretched exactly over the overlay's render rectangle. Where
// the server draws with a graphics card it hands the server the picture at the movie's own size, in
// a pixmap, and has it stretch it (RENDER, bilinear, edges padded): only the movie's own pixels cross
// to the server. Where the server draws in software (ScaleChoice) it converts and scales each
// picture itself into a panel-sized image the server only copies (PanelImage). It takes the
// decoder's I420 where the server's pixels are 32-bit with the low byte first (turned into them on
// the way into the server's memory), else 32-bit RGB in the server's byte order from a converter in
// front, at any size. It draws into the window handed over through GstVideoOverlay and selects no
// input on it. `display` is the display's name.
ElementPtr MakeStretchSink(const std::string& display);

} // namespace x11
