// Room for the fatal-fault handler on every thread. The handler is the process's, but the stack it
// runs on when a thread's own stack has run out is that thread's alone (sigaltstack): a thread
// without one dies of a stack overflow silently, with no clean-up.
//
// Covered: the main thread, and every thread started through pthread_create (GLib's and so
// GStreamer's streaming and bus threads, the sound server client's, std::thread): the program puts
// its own pthread_create in front of the C library's, which gives each new thread its stack before
// it runs anything and frees it when the thread ends. Not covered: a thread a library would start
// with clone() directly (none of those the program uses does). A thread that already has one (a
// sanitizer's) keeps it.
#pragma once

namespace emergency {

// Gives the calling thread an alternate signal stack unless it has one.
void GiveThisThreadAnAlternateStack();

} // namespace emergency
