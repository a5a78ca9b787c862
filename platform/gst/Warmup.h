// Loading GStreamer and the plugins a movie needs is a good part of the start-up; it runs on a
// thread of its own while the program creates its window and writes its working file.
#pragma once

namespace moviegst {

// Starts the loading, once per process.
void StartWarmup();
// Returns once the loading is over (at once if it never started).
void WaitForWarmup();

} // namespace moviegst
