// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) into a readable file
// descriptor, so the event loop serves them like any other input; each also starts the emergency
// end's grace period. SIGPIPE is ignored.
#pragma once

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
};
