// What the event loops on X11 and on Wayland serve alike, between their own events: the timers that
// are due, and the signals that ask the program to end.
#pragma once

#include "Forms.h"
#include "posix/SignalPipe.h"

// The signals that ask the program to end, caught from the first call on.
SignalPipe& EndSignals();

class TLoopServices {
public:
    // An ending signal has arrived: served as a close of the main window, or, before there is one,
    // as an end at once. True when there was one.
    static bool ServeEndSignals(TApplication& app);
    static void FireDueTimers(TApplication& app);
    // Milliseconds until the next timer is due, for poll(): -1 without timers, at most a minute;
    // while nobody sees the main form, never less than a tenth of a second.
    static int Timeout(const TApplication& app);
};
