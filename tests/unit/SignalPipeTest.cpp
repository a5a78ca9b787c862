#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>

#include "posix/SignalPipe.h"

namespace {

bool Readable(const SignalPipe& pipe)
{
    pollfd fd{pipe.Fd(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

} // namespace

// The event loop sleeps on the pipe and takes what came once it wakes; between signals a look at
// it costs nothing, and each signal is taken exactly once.
TEST(SignalPipeTest, EachSignalWakesTheLoopAndIsTakenOnce)
{
    SignalPipe pipe;
    ASSERT_GE(pipe.Fd(), 0);
    EXPECT_FALSE(Readable(pipe));
    EXPECT_FALSE(pipe.Take());

    // raise() returns once the handler has run on this thread.
    ASSERT_EQ(::raise(SIGUSR2), 0);
    EXPECT_TRUE(Readable(pipe));
    EXPECT_TRUE(pipe.Take());
    EXPECT_FALSE(Readable(pipe));
    EXPECT_FALSE(pipe.Take());

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(pipe.Take());
    EXPECT_FALSE(pipe.Take());
}
