// Who stretches the picture over the panel. The compositor, unless MOVIESAVER_SCALING=program:
// even a compositor that draws in software (headless sway with pixman) spends about as much
// compositing a panel-sized picture as stretching the movie's, so scaling in the program only
// adds its own pass over the panel's pixels.
#pragma once

namespace wayland {

// MOVIESAVER_SCALING=program has the program scale; =server, or nothing, leaves it to the
// compositor.
bool ProgramScales();

} // namespace wayland
