// The picture's way into a window. Each windowing system makes its own sink, beside its own code,
// and hands the media device its maker when it starts; the device asks for "the sink for this
// window" and names none itself.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "GstHandles.h"
#include "MediaDevice.h"

namespace moviegst {

struct PictureSink {
    // What playbin sends the decoded pictures to (the decoder's own I420 at the movie's size).
    ElementPtr element;
    // The element in it that shows them, `element` itself or inside it: a GstBaseSink (its last
    // sample and caps are read) and a GstVideoOverlay, which the device binds to the window.
    GstElement* shows = nullptr;
    // Called after the overlay's render rectangle changed; says whether the frame on show is now
    // out of date (a sink that scales before it shows). Empty where it never is.
    std::function<bool(const PictureRect&)> placed;
};

// The sink that shows pictures in `window` (the native handle of the display control), over `rect`
// of it when given, else all of it. Raises EMCIDeviceError with the reason in the user's terms.
using PictureSinkMaker = std::function<PictureSink(std::uintptr_t window, const std::optional<PictureRect>& rect)>;

// Set by the windowing system in use before the first movie opens.
void SetPictureSinkMaker(PictureSinkMaker maker);
PictureSink MakePictureSink(std::uintptr_t window, const std::optional<PictureRect>& rect);

// A new element of the factory's kind; raises EMCIDeviceError naming the missing plug-in.
ElementPtr RequireElement(const char* factory);

} // namespace moviegst
