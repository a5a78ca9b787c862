#include "SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "EmergencyEnd.h"

namespace {

int writeFd = -1;
// Set once the byte is written: the loop looks at the pipe only after a signal, not on every turn.
// (Set before it, the loop could take the flag, find the pipe still empty, and then see the byte
// come with the flag down: a pipe that stays readable and is never read.)
std::atomic<bool> arrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnSignal(int)
{
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(writeFd, &byte, 1);
    arrived.store(true);
    errno = saved;
    emergency::EndingRequested();
}

// Every signal whose default action ends the process, except the faults that the emergency end
// reports (SIGSEGV, SIGABRT, ...) and SIGXFSZ (below). Sent from outside, each is a request to end:
// xsecurelock sends SIGUSR1 to reset its saver and starts it again once it has ended.
std::vector<int> EndingSignals()
{
    std::vector<int> signals = {SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    // The C library keeps the real-time signals below SIGRTMIN for itself.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        signals.push_back(s);
    return signals;
}

} // namespace

SignalPipe::SignalPipe()
{
    // A reader that went away (a closed standard error, a sound server's socket) shows as a failed
    // write, never as the end of the program.
    ::signal(SIGPIPE, SIG_IGN);
    // Going past a file-size limit fails the write (EFBIG), which the program reports; the signal
    // that comes with it must not end the program first.
    ::signal(SIGXFSZ, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd_ = fds[0];
    writeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    endingSignals_ = EndingSignals();
    for (int s : endingSignals_)
        ::sigaction(s, &action, nullptr);
}

SignalPipe::~SignalPipe()
{
    for (int s : endingSignals_)
        ::signal(s, SIG_DFL);
    if (readFd_ >= 0) {
        ::close(readFd_);
        ::close(writeFd);
        writeFd = -1;
    }
}

bool SignalPipe::Take()
{
    // A signal that comes while the pipe is read sets the flag again: the next call reads once more.
    if (!arrived.exchange(false))
        return false;
    char buffer[64];
    bool any = false;
    while (readFd_ >= 0 && ::read(readFd_, buffer, sizeof buffer) > 0)
        any = true;
    return any;
}
