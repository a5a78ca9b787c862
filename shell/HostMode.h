// Where a screen-saver host wants the movie: full screen, as always, or inside a window of its own.
#pragma once

#include "WorkingFile.h"

// Where the movie plays from, decided once as the main window is made.
TMovieSource MovieSourceForHost();
