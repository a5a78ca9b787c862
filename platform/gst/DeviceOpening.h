// Opening a device that may never answer (a sound server that takes the connection and then says
// nothing), without waiting longer than the program can afford.
#pragma once

#include <gst/gst.h>

#include <chrono>

namespace moviegst {

// Brings the element to READY, which opens its device, on a thread of its own; true when that
// succeeded within the limit. Otherwise the element is given up: the thread lets go of it (back in
// NULL) whenever the device finally answers or fails, and the caller must not change its state but
// only drop its reference.
bool OpensWithin(GstElement* element, std::chrono::milliseconds limit);

} // namespace moviegst
