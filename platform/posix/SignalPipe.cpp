#include "SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "EmergencyEnd.h"

namespace {

int writeFd = -1;

void OnSignal(int)
{
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(writeFd, &byte, 1);
    errno = saved;
    emergency::EndingRequested();
}

constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

SignalPipe::SignalPipe()
{
    // A reader that went away (a closed standard error, a sound server's socket) shows as a failed
    // write, never as the end of the program.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd_ = fds[0];
    writeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : endingSignals)
        ::sigaction(s, &action, nullptr);
}

SignalPipe::~SignalPipe()
{
    for (int s : endingSignals)
        ::signal(s, SIG_DFL);
    if (readFd_ >= 0) {
        ::close(readFd_);
        ::close(writeFd);
        writeFd = -1;
    }
}

bool SignalPipe::Take()
{
    char buffer[64];
    bool any = false;
    while (readFd_ >= 0 && ::read(readFd_, buffer, sizeof buffer) > 0)
        any = true;
    return any;
}
