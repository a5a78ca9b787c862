// The colour matrix of the movie's pictures. An MPEG-1 stream names none, and the media library
// then guesses from the picture's size (BT.709 from 720 lines on); MPEG-1 is coded with BT.601, and
// that is how the movie is made and how Windows' decoders read it at every size.
#pragma once

#include <gst/gst.h>
#include <gst/video/video-color.h>

#include "YuvToRgb.h"

namespace moviegst {

// Has the pictures that reach the pad read as BT.601 (and limited range) wherever their stream
// names no matrix (or no range); a matrix the stream names is kept.
void ReadUnnamedColoursAsBt601(GstPad* pad);

// The matrix the pictures of these colours are converted with (BT.601 where they name none).
YuvMatrix MatrixOf(const GstVideoColorimetry& colour);

} // namespace moviegst
