// Loading GStreamer and the plugins a movie needs is a good part of the start-up; it runs on a
// thread of its own while the program creates its window and writes its working file.
#pragma once

namespace gstwarmup {

// Starts the loading, once per process.
void Start();
// Returns once the loading is over (at once if it never started).
void Wait();

} // namespace gstwarmup
