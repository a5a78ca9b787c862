// Where a screen-saver host wants the movie: full screen, as always, or inside a window of its own.
#pragma once

// Before the main window is created.
void PrepareForHost();
