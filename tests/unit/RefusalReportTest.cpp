// The server's lines about refused connections, at the edges of their rate:
// at most ten a second, the rest counted in one line that goes out before
// the next refusal line, or at the end. Standard error is a pipe here, read
// after each step.

#include "server/posix/RefusalReport.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace tarnek {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalReport::Clock;

// Standard error goes to a pipe for the life of the fixture.
class RefusalLines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0);
        saved_ = ::dup(STDERR_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(::dup2(ends_[1], STDERR_FILENO), STDERR_FILENO);
    }
    void TearDown() override {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(ends_[0]);
        ::close(ends_[1]);
    }

    // Everything written since the last call.
    std::string Written() {
        std::string text;
        char piece[4096];
        for (ssize_t got; (got = ::read(ends_[0], piece, sizeof piece)) > 0;)
            text.append(piece, static_cast<std::size_t>(got));
        return text;
    }

    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

std::string Line(int pid) {
    return "tarnek-server: refused a connection of user 1001 (process " + std::to_string(pid) +
           ") to \\PIPE\\X: it serves only user 1000 (--any-user serves every user)\n";
}

std::string LeftOut(int count) {
    return "tarnek-server: " + std::to_string(count) +
           " more refused connections not shown (at most 10 a second are)\n";
}

TEST_F(RefusalLines, TenASecondThenOneCountBeforeTheNextLineAndAtTheEnd) {
    RefusalReport report("\\PIPE\\X");
    Clock::time_point const start = Clock::now();
    std::string expected;
    for (int i = 0; i < 13; ++i) {
        report.Refused(1001, 100 + i, 1000, start + i * 10ms);
        if (i < 10)
            expected += Line(100 + i);
    }
    EXPECT_EQ(Written(), expected) << "ten lines in the first second, three left out";

    // Still within the second: counted, not written.
    report.Refused(1001, 200, 1000, start + 999ms);
    EXPECT_EQ(Written(), "");

    // A new second: the count goes out first, then the line.
    report.Refused(1001, 201, 1000, start + 1s);
    EXPECT_EQ(Written(), LeftOut(4) + Line(201));
    report.Flush();
    EXPECT_EQ(Written(), "") << "nothing left out, nothing to count";

    for (int i = 0; i < 11; ++i)
        report.Refused(1001, 300 + i, 1000, start + 1500ms);
    std::string more;
    for (int i = 0; i < 9; ++i)
        more += Line(300 + i);
    EXPECT_EQ(Written(), more);
    report.Flush();
    EXPECT_EQ(Written(), LeftOut(2)) << "the count at the end";
}

// Exchanges that failed on the server's side: one line each, in the same
// budget of ten a second, the rest counted as failed exchanges.
TEST_F(RefusalLines, FailedExchangesAreToldAtTheSameRate) {
    using Failure = ExchangeFailureReport::Failure;
    ExchangeFailureReport report("\\PIPE\\X", "backup-tool", 7);
    Clock::time_point const start = Clock::now();
    std::string const prefix = "tarnek-server: no reply to a request on \\PIPE\\X: backup-tool";
    report.Failed(Failure::ProgramFailed, start);
    report.Failed(Failure::TimedOut, start);
    report.Failed(Failure::OutputTooLong, start);
    EXPECT_EQ(Written(), prefix + " failed (it did not exit with status 0)\n" + prefix +
                             " took longer than --timeout (7 s) and was ended\n" + prefix +
                             " wrote more than 65536 bytes, the most a reply may hold\n");
    for (int i = 0; i < 10; ++i)
        report.Failed(Failure::ProgramFailed, start + 10ms);
    EXPECT_EQ(Written().size(), 7 * (prefix + " failed (it did not exit with status 0)\n").size());
    report.Flush();
    EXPECT_EQ(Written(), "tarnek-server: 3 more failed exchanges not shown (at most 10 a second are)\n");
}

}  // namespace
}  // namespace tarnek
