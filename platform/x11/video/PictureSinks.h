// The picture sinks of the X11 windowing system, handed to the media device.
#pragma once

namespace x11 {

// Once the connection is open, before the first movie.
void ProvidePictureSinks();

} // namespace x11
