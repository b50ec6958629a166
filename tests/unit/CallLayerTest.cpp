// The POSIX call layer: every result names its call, Call makes an
// interrupted call again and CallOnce does not, errno is taken at the call,
// and errno values are worded from one table.

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnek {
namespace {

// Make is a plain function pointer, so the table's lambdas can't capture anything; each opens or
// names what it needs itself.
struct NamedFailure {
    char const* Label;
    CallResult (*Make)();
    std::string_view Name;
    int Error;
    long Value = -1;  // WriteAll and SendAll give the bytes moved before the failure
};

// A closed descriptor number: nothing in the test holds 1000.
constexpr int Closed = 1000;

// Each row provokes an errno that doesn't depend on the machine: a descriptor that isn't open
// gives EBADF, a path under a missing directory ENOENT, and a socket type of -1 EINVAL. WriteAll
// and SendAll fail on their first call, so they report 0 bytes moved instead of -1.
NamedFailure const NamedFailures[] = {
    {"Read", [] { char byte; return Read(Closed, &byte, 1); }, "read", EBADF},
    {"Write", [] { return Write(Closed, "x", 1); }, "write", EBADF},
    {"WriteAll", [] { return WriteAll(Closed, "x"); }, "write", EBADF, 0},
    {"SendAll", [] { return SendAll(Closed, "x"); }, "send", EBADF, 0},
    {"Listen", [] { return Listen(Closed, 1); }, "listen", EBADF},
    {"OpenExisting", [] { UniqueFd file; return OpenExisting("/nonexistent/tarnek", O_RDONLY, file); }, "open", ENOENT},
    {"Socket", [] { UniqueFd socket; return Socket(AF_UNIX, -1, socket); }, "socket", EINVAL},
    {"Unlink", [] { return Unlink("/nonexistent/tarnek"); }, "unlink", ENOENT},
};

class CallNames : public ::testing::TestWithParam<NamedFailure> {};

TEST_P(CallNames, FailureCarriesTheCallsNameAndItsErrno) {
    CallResult const failed = GetParam().Make();
    EXPECT_EQ(failed.Value, GetParam().Value);
    EXPECT_EQ(failed.Error, GetParam().Error) << ErrorText(failed.Error);
    // Compared as a string_view so that the characters count and not the pointer.
    EXPECT_EQ(std::string_view(failed.Name()), GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, CallNames, ::testing::ValuesIn(NamedFailures),
                         [](auto const& named) { return std::string(named.param.Label); });

TEST(CallLayer, SuccessCarriesTheNameAndNoError) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The two owners take the descriptors over at once, so both ends are closed however the test
    // ends.
    UniqueFd const readEnd(ends[0]);
    UniqueFd const writeEnd(ends[1]);
    CallResult const written = Write(writeEnd.Get(), "abc", 3);
    EXPECT_EQ(written.Value, 3);
    EXPECT_EQ(written.Error, 0);
    EXPECT_STREQ(written.Name(), "write");
}

TEST(CallLayer, OutcomeTakesErrnoOnlyForAFailure) {
    // The same stale EACCES is set before both outcomes: the value -1 must pick it up, while the
    // value 7 must leave Error at 0.
    SetErrno(EACCES);
    CallResult const failed = Outcome("read", -1);
    EXPECT_EQ(failed.Error, EACCES);
    EXPECT_STREQ(failed.Name(), "read");
    SetErrno(EACCES);
    CallResult const done = Outcome("read", 7);
    EXPECT_EQ(done.Error, 0);
    EXPECT_EQ(done.Value, 7);
}

TEST(CallLayer, FromErrorNumberNeedsNoErrno) {
    // With errno at 0, ENOENT can only have come from the argument. posix_spawnp returns its error
    // number instead of setting errno, which is why such a result needs its own way in.
    SetErrno(0);
    EXPECT_EQ(FromErrorNumber("posix_spawnp", ENOENT, 0).Error, ENOENT);
    EXPECT_EQ(FromErrorNumber("posix_spawnp", 0, 42).Value, 42);
}

TEST(CallLayer, KeptErrnoGivesErrnoBack) {
    SetErrno(ENOTTY);
    {
        // The scope matters: ENOTTY is saved here, EIO overwrites it, and the destructor puts
        // ENOTTY back before Outcome reads errno.
        KeptErrno const kept;
        SetErrno(EIO);
    }
    EXPECT_EQ(Outcome("read", -1).Error, ENOTTY);
}

// A read on an empty pipe, interrupted by SIGUSR1 caught without
// SA_RESTART: the signal comes every 10 ms from another thread until the
// read has returned, or, with `byteAfter` signals, a byte arrives after them.
class InterruptedRead : public ::testing::Test {
protected:
    // Runs as a signal handler, so it does no more than raise an atomic counter. It is static
    // because sa_handler takes a plain function.
    static void OnSignal(int) { ++Caught; }

    void SetUp() override {
        // The counter is shared by all tests of the fixture, so each must start it from zero.
        Caught = 0;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the kernel returns EINTR
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        readEnd_.Reset(ends[0]);
        writeEnd_.Reset(ends[1]);
    }

    // Signal handling belongs to the whole process, so the earlier action is put back for the
    // tests that follow.
    void TearDown() override { ::sigaction(SIGUSR1, &previous_, nullptr); }

    // Runs `reading` on the calling thread while a second thread sends signals to it. With
    // `byteAfter` 5, signals go out in rounds 0 to 4 and the byte in round 5; with 0 no byte is
    // ever written, so `reading` must return on EINTR by itself or the test hangs.
    template <typename Reading>
    CallResult ReadInterrupted(int byteAfter, Reading reading) {
        std::atomic<bool> done{false};
        // Taken before the second thread starts: called inside it, pthread_self would name the
        // signaller.
        pthread_t const reader = ::pthread_self();
        std::thread signaller([&] {
            for (int sent = 0; !done; ++sent) {
                // The pause lets one signal be handled before the next is sent; signals of the
                // same number that are still pending merge into one and would spoil the exact
                // counts.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // Without the test for `byteAfter` > 0, a value of 0 would match in round 0 and
                // write the byte before any signal.
                if (byteAfter > 0 && sent == byteAfter) {
                    (void)Write(writeEnd_.Get(), "z", 1);
                    break;
                }
                ::pthread_kill(reader, SIGUSR1);
            }
        });
        char byte = 0;
        CallResult const got = reading(readEnd_.Get(), &byte);
        // Must come before the join, since with `byteAfter` 0 this flag is the one thing that ends
        // the signaller. The join must come before the return, because the thread uses this
        // function's locals by reference.
        done = true;
        signaller.join();
        return got;
    }

    static inline std::atomic<int> Caught{0};
    struct sigaction previous_ {};
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
};

TEST_F(InterruptedRead, CallOnceReturnsEintr) {
    CallResult const got = ReadInterrupted(0, [](int fd, char* byte) {
        return CallOnce("read", [&] { return ::read(fd, byte, 1); });
    });
    EXPECT_EQ(got.Error, EINTR);
    EXPECT_STREQ(got.Name(), "read");
    // A lower bound only, as further signals can arrive between the return of the read and the
    // setting of `done`.
    EXPECT_GE(Caught.load(), 1);
}

TEST_F(InterruptedRead, CallReadsOnAfterEverySignal) {
    CallResult const got = ReadInterrupted(5, [](int fd, char* byte) {
        return Call("read", [&] { return ::read(fd, byte, 1); });
    });
    EXPECT_EQ(got.Error, 0);
    EXPECT_EQ(got.Value, 1);
    EXPECT_STREQ(got.Name(), "read");
    // Exact, because the signaller stops once it has written the byte: five interruptions, each
    // followed by a new read, then the byte.
    EXPECT_EQ(Caught.load(), 5);
}

TEST_F(InterruptedRead, ReadWrapperReadsOnAfterEverySignal) {
    CallResult const got = ReadInterrupted(3, [](int fd, char* byte) { return Read(fd, byte, 1); });
    EXPECT_EQ(got.Error, 0);
    EXPECT_EQ(got.Value, 1);
    EXPECT_EQ(Caught.load(), 3);
}

struct Wording {
    int Error;
    std::string_view Text;       // the C library's, as the client's list writes it
    std::string_view Described;  // the short form at the end of an error line
};

// The two texts may differ in more than their first letter, as for EADDRINUSE and ENOTDIR. A
// number that is no errno, such as 99999 or -5, has an empty Text but is still described, with the
// number in the words.
Wording const Wordings[] = {
    {ENOBUFS, "No buffer space available", "no buffer space available"},
    {ECONNREFUSED, "Connection refused", "connection refused"},
    {ENOENT, "No such file or directory", "no such file or directory"},
    {EADDRINUSE, "Address already in use", "address in use"},
    {ENOTDIR, "Not a directory", "a directory in the path is not a directory"},
    {ENOEXEC, "Exec format error", "not an executable format"},
    {EAGAIN, "Resource temporarily unavailable", "resource temporarily unavailable"},
    {99999, "", "unknown error 99999"},
    {-5, "", "unknown error -5"},
};

class ErrorWords : public ::testing::TestWithParam<Wording> {};

TEST_P(ErrorWords, TextAndShortFormComeFromOneTable) {
    EXPECT_EQ(ErrorText(GetParam().Error), GetParam().Text);
    ErrorTextRoom room;
    EXPECT_EQ(DescribeSystemError(GetParam().Error, room), GetParam().Described);
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorWords, ::testing::ValuesIn(Wordings), [](auto const& wording) {
    // GoogleTest takes only letters, digits and underscores in a test name, so the minus sign of
    // -5 becomes a word: "Negative5".
    return wording.param.Error < 0 ? "Negative" + std::to_string(-wording.param.Error)
                                   : "Errno" + std::to_string(wording.param.Error);
});

}  // namespace
}  // namespace tarnek
