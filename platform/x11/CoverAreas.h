// Where the black covers go over the monitors the main form does not lie on.
#pragma once

#include <vector>

#include "Screen.h"

namespace x11 {

// The parts of the other monitors outside the primary one, each as at most four rectangles: a
// monitor that mirrors the primary, or lies within it, shows the panel and gets none; one that
// overlaps it is covered only where the primary is not.
std::vector<TRect> CoverAreas(const std::vector<TMonitor>& monitors);

} // namespace x11
