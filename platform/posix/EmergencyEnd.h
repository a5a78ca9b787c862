// The way out when the program's own is blocked: a fatal fault, or an ending asked for by a signal
// that the event loop has not carried out within a couple of seconds (its thread stuck in a library
// call: a sound server that never answers, an X server that stopped reading). Either way the
// registered clean-up runs once and the process ends at once.
#pragma once

namespace emergency {

// Runs on whichever thread got there, inside a signal handler too, while any other thread may be
// stuck anywhere: it may only make async-signal-safe calls.
using CleanUp = void (*)();

// Once per process, before anything else starts threads: keeps the name messages begin with and
// the clean-up, turns fatal faults into a clean end, and starts the thread that watches an ending.
void Arm(const char* programName, CleanUp cleanUp);

// Async-signal-safe: an ending has been asked for. Unless the process is gone within the grace
// period, the clean-up runs and it exits with 0, saying so on standard error.
void EndingRequested();

// Runs the clean-up unless it has run or is running; a second caller waits (briefly) for the first.
void RunCleanUp();

// For a failure the program cannot carry on from: says why on standard error, runs the clean-up and
// ends the process with exit code 1. Async-signal-safe.
[[noreturn]] void EndNow(const char* reason);

// True once an emergency end has begun: whoever is ending the process may be using the program's
// objects, so they must stay as they are.
bool InProgress();

} // namespace emergency
