// Stop signals over a self-pipe, the way a build without signalfd takes
// them: each signal that arrives makes the read end readable and is taken
// from it by number, the handler never blocks and never disturbs errno, and
// neither end leaks into a program or blocks the loop.

#include "server/posix/SelfPipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarnek {
namespace {

constexpr std::array<int, 3> Watched{SIGUSR1, SIGUSR2, SIGHUP};

bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

class SelfPipeSignals : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenSelfPipe(Watched, readable_).Ok()); }
    void TearDown() override { CloseSelfPipe(Watched); }

    UniqueFd readable_;
};

TEST_F(SelfPipeSignals, NothingArrivedNothingIsReadable) {
    EXPECT_FALSE(Readable(readable_.Get()));
    EXPECT_EQ(TakeSelfPipeSignal(readable_.Get()), 0);
}

TEST_F(SelfPipeSignals, EachSignalIsTakenByItsNumberInTheOrderItCame) {
    ASSERT_EQ(::raise(SIGUSR2), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_TRUE(Readable(readable_.Get()));
    EXPECT_EQ(TakeSelfPipeSignal(readable_.Get()), SIGUSR2);
    EXPECT_EQ(TakeSelfPipeSignal(readable_.Get()), SIGHUP);
    EXPECT_EQ(TakeSelfPipeSignal(readable_.Get()), SIGUSR1);
    EXPECT_EQ(TakeSelfPipeSignal(readable_.Get()), 0);
    EXPECT_FALSE(Readable(readable_.Get()));
}

// With room in the pipe, and once it is full and the handler's own write
// fails.
TEST_F(SelfPipeSignals, TheHandlerLeavesErrnoAsItFoundIt) {
    errno = EDOM;
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(TakeSelfPipeSignal(readable_.Get()), SIGUSR1);
    for (int i = 0; i < 100'000; ++i)
        ASSERT_EQ(::raise(SIGUSR1), 0);
    errno = EDOM;
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_EQ(errno, EDOM);
}

// More signals than the pipe holds: the handler drops the rest instead of
// waiting (which would hang the process in its own handler), and what was
// kept is still there to be read.
TEST_F(SelfPipeSignals, AFullPipeNeverBlocksTheHandler) {
    for (int i = 0; i < 100'000; ++i)
        ASSERT_EQ(::raise(SIGUSR1), 0);
    int taken = 0;
    while (TakeSelfPipeSignal(readable_.Get()) == SIGUSR1)
        ++taken;
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 100'000);
    EXPECT_FALSE(Readable(readable_.Get()));
}

TEST_F(SelfPipeSignals, TheReadEndIsNonBlockingAndCloseOnExec) {
    EXPECT_NE(::fcntl(readable_.Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(readable_.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SelfPipeSignals, OnePipePerProcess) {
    UniqueFd second;
    CallResult const opened = OpenSelfPipe(Watched, second);
    EXPECT_EQ(opened.Error, EBUSY);
    EXPECT_FALSE(second.IsOpen());
}

TEST(SelfPipeClosed, SignalsAreBackAtTheirDefaultAction) {
    UniqueFd readable;
    ASSERT_TRUE(OpenSelfPipe(Watched, readable).Ok());
    CloseSelfPipe(Watched);
    for (int const signal : Watched) {
        struct sigaction action {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
    }
}

}  // namespace
}  // namespace tarnek
