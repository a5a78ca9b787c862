// The sound decoder goes on through the join of a queued pass. The demuxer marks the new pass's
// first buffer as a discontinuity, and an audio decoder starts afresh there: a cold MPEG audio
// decoder's first few milliseconds come out near silent while its filter bank fills, a dip and a
// click at every restart. At the join the stream goes on by design (the next pass's start follows
// the last pass's end), so the mark is taken off there and the decoder carries its state over.
#pragma once

#include <gst/gst.h>

namespace moviegst {

// Watches every audio decoder the pipeline plugs, from now on.
void KeepSoundDecoderWarm(GstElement* pipeline);

} // namespace moviegst
