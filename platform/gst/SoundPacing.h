// How often the sound path wakes its threads while playing.
#pragma once

#include <gst/gst.h>

namespace gstsound {

// Has the sound go through the pipeline in fewer, larger pieces: the sink's ring buffer holds
// 400 ms in 50 ms segments, and every sound decoder playbin plugs hands on at least 100 ms at a
// time. Call before the pipeline leaves the NULL state.
void PaceSound(GstElement* playbin, GstElement* audioSink);

} // namespace gstsound
