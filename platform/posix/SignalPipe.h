// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP, and every other one whose
// default action would end it: SIGQUIT, SIGUSR1, SIGALRM, the real-time signals, ...) into a
// readable file descriptor, so the event loop serves them like any other input; each also starts the
// emergency end's grace period. SIGPIPE and SIGXFSZ are ignored: they come with a failed write.
#pragma once

#include <vector>

class SignalPipe {
public:
    SignalPipe();
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    int Fd() const { return readFd_; }
    // True when an ending signal has arrived since the last call.
    bool Take();

private:
    int readFd_ = -1;
    std::vector<int> endingSignals_;
};
