// The picture sink of the Wayland windowing system, handed to the media device.
#pragma once

namespace wayland {

// Once the connection is open, before the first movie.
void ProvidePictureSinks();

} // namespace wayland
