// The real tarnek as a process among others: the standard descriptors it is
// given (closed, non-blocking, a terminal that passes CR through), and the
// signals that stop it. The console mends end nothing early and lose nothing
// that was already answered.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

#ifdef SYS_poll
constexpr long PollCall = SYS_poll;
#else
constexpr long PollCall = SYS_ppoll;
#endif

ChildOptions ClientOptions(std::string const& pipeName) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, pipeName};
    options.Input = InputKind::Pipe;
    return options;
}

// The client started by sh after `setup` (redirections, traps), so that it
// inherits what the shell made of its descriptors and signals.
ChildOptions ClientAfterShell(std::string const& setup, std::string const& pipeName) {
    ChildOptions options;
    options.Arguments = {"/bin/sh", "-c", setup + "; exec \"$0\" \"$1\"", TARNEK_CLIENT_PATH, pipeName};
    options.Input = InputKind::Pipe;
    return options;
}

std::string Requests(std::vector<std::string> const& requests) {
    return Shown({requests.begin(), requests.end()});
}

std::string LinkTarget(std::string const& path) {
    std::array<char, 256> target{};
    ssize_t const length = ::readlink(path.c_str(), target.data(), target.size());
    return length < 0 ? "(" + std::string(std::strerror(errno)) + ")" : std::string(target.data(), length);
}

// Both ends of a pipe.
struct Pipe {
    UniqueFd Read;
    UniqueFd Write;
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
        Read.Reset(ends[0]);
        Write.Reset(ends[1]);
    }
};

void SetNonBlocking(int fd) {
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0) << std::strerror(errno);
}

// Fills the pipe until it takes no more byte; returns how many it holds.
std::size_t FillPipe(Pipe const& pipe) {
    int const flags = ::fcntl(pipe.Write.Get(), F_GETFL);
    ::fcntl(pipe.Write.Get(), F_SETFL, flags | O_NONBLOCK);
    std::string const filler(4096, 'f');
    std::size_t held = 0;
    for (;;) {
        CallResult const put = Call([&] { return ::write(pipe.Write.Get(), filler.data(), filler.size()); });
        if (put.Failed())
            break;  // EAGAIN: as full as whole pieces make it
        held += static_cast<std::size_t>(put.Value);
    }
    // One byte at a time for the last page that a whole piece did not fit.
    while (::write(pipe.Write.Get(), "f", 1) == 1)
        ++held;
    ::fcntl(pipe.Write.Get(), F_SETFL, flags);
    return held;
}

// True once no signal waits to be taken by the process: the signals sent
// to it have been handled.
bool WaitUntilNoSignalPending(pid_t pid) {
    std::string const path = "/proc/" + std::to_string(pid) + "/status";
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string const status = ReadWholeFile(path);
        if (status.find("SigPnd:\t0000000000000000") != std::string::npos &&
            status.find("ShdPnd:\t0000000000000000") != std::string::npos)
            return true;
        ::poll(nullptr, 0, 1);
    }
    return false;
}

// Everything the pipe holds until its last writer has gone.
std::string DrainPipe(int fd) {
    std::string all;
    std::array<char, 4096> chunk{};
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(Watchdog.count() * 1000)) <= 0) {
            ADD_FAILURE() << "the pipe's writer never went away";
            return all;
        }
        CallResult const got = Call([&] { return ::read(fd, chunk.data(), chunk.size()); });
        if (got.Failed() || got.Value == 0)
            return all;
        all.append(chunk.data(), static_cast<std::size_t>(got.Value));
    }
}

// ---------------------------------------------------------------------------
// A terminal that does not turn CR into LF (stty -icrnl)

TEST(TerminalWithoutCrToLf, TypedCrLfEndsOneLine) {
    std::string const name = AbstractName("raw-cr");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    termios settings{};
    settings.c_iflag = 0;  // no ICRNL: a typed CR reaches the reader as CR
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = CS8 | CREAD;
    settings.c_lflag = ICANON | ISIG;  // lines, delivered at their LF; no echo
    settings.c_cc[VEOF] = 4;
    settings.c_cc[VINTR] = 3;
    int masterFd = -1;
    int slaveFd = -1;
    ASSERT_EQ(::openpty(&masterFd, &slaveFd, nullptr, &settings, nullptr), 0) << std::strerror(errno);
    UniqueFd const master(masterFd);
    UniqueFd const slave(slaveFd);
    std::string const typed = "abc\r\nquit\r\n";
    ASSERT_EQ(::write(master.Get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

    ChildOptions options = ClientOptions(name);
    options.Input = InputKind::Descriptor;
    options.InputDescriptor = slave.Get();
    Outcome const run = RunChild(options);

    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), Visible(Answered("abc") + Answered("quit")));
    EXPECT_EQ(Shown(server.WaitForRequests(2)), Requests({"abc", "quit"}));
    EXPECT_EQ(server.Settle(), 2u) << "an extra request was sent";
}

// ---------------------------------------------------------------------------
// Closed standard descriptors

// A closed standard error once became the socket of the exchange, and a
// fault then wrote its line into the connection, to the server.
TEST(ClosedStandardError, IsDevNullSoTheFaultLineNeverReachesTheServer) {
    std::string const name = AbstractName("closed-stderr");
    PipeAddress address{};
    ASSERT_EQ(MapPipeName(name, address), PipeAddressKind::Abstract);
    UniqueFd const listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.IsOpen()) << std::strerror(errno);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(listener.Get(), 4), 0);

    ChildProcess client(ClientAfterShell("exec 2>&-", name));
    ASSERT_TRUE(client.Running());
    ASSERT_TRUE(client.WriteInput("one\r\n"));
    pollfd waiting{listener.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, static_cast<int>(Watchdog.count() * 1000)), 1) << "the client never connected";
    UniqueFd const connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection.IsOpen()) << std::strerror(errno);
    std::array<char, 256> request{};
    ASSERT_EQ(::recv(connection.Get(), request.data(), request.size(), 0), 3);
    EXPECT_EQ(std::string(request.data(), 3), "one");

    std::string const descriptors = "/proc/" + std::to_string(client.Pid()) + "/fd/";
    EXPECT_EQ(LinkTarget(descriptors + "2"), "/dev/null");

    ASSERT_EQ(::kill(client.Pid(), SIGSEGV), 0);
    Outcome const run = client.Wait();
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 128 + SIGSEGV);
    EXPECT_EQ(Visible(run.Output), Visible(Prompt));

    // The client has gone: the connection ends without another message.
    ssize_t const more = ::recv(connection.Get(), request.data(), request.size(), 0);
    EXPECT_EQ(more, 0) << "the server received \"" << Visible(std::string(request.data(), more > 0 ? more : 0))
                       << "\"";
}

// ---------------------------------------------------------------------------
// Descriptors set non-blocking by whoever opened them

TEST(NonBlockingInput, WaitsForTheNextCommandInsteadOfFailing) {
    std::string const name = AbstractName("nonblocking-in");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    Pipe input;
    SetNonBlocking(input.Read.Get());
    ChildOptions options = ClientOptions(name);
    options.Input = InputKind::Descriptor;
    options.InputDescriptor = input.Read.Get();
    ChildProcess client(options);
    ASSERT_TRUE(client.Running());
    input.Read.Reset();

    for (std::string const command : {"one", "two"}) {
        ASSERT_TRUE(WaitUntilBlockedIn(client.Pid(), PollCall)) << "the client is not waiting for input";
        std::string const line = command + "\r\n";
        ASSERT_EQ(::write(input.Write.Get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    ASSERT_TRUE(WaitUntilBlockedIn(client.Pid(), PollCall)) << "the client is not waiting for input";
    input.Write.Reset();
    Outcome const run = client.Wait();

    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), Visible(Answered("one") + Answered("two") + std::string(Prompt)));
    EXPECT_EQ(Shown(server.WaitForRequests(2)), Requests({"one", "two"}));
}

TEST(NonBlockingOutput, WaitsForRoomInsteadOfDroppingTheTranscript) {
    std::string const name = AbstractName("nonblocking-out");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    Pipe output;
    std::size_t const filler = FillPipe(output);
    SetNonBlocking(output.Write.Get());
    ChildOptions options = ClientOptions(name);
    options.Input = InputKind::Bytes;
    options.InputBytes = "one\r\nquit\r\n";
    options.Output = OutputKind::Descriptor;
    options.OutputDescriptor = output.Write.Get();
    ChildProcess client(options);
    ASSERT_TRUE(client.Running());
    output.Write.Reset();

    // The pipe is full: the prompt cannot go out until the test reads.
    ASSERT_TRUE(WaitUntilBlockedIn(client.Pid(), PollCall)) << "the client is not waiting to write";
    std::string const all = DrainPipe(output.Read.Get());
    Outcome const run = client.Wait();

    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    ASSERT_GE(all.size(), filler);
    EXPECT_EQ(Visible(all.substr(filler)), Visible(Answered("one") + Answered("quit")));
}

// ---------------------------------------------------------------------------
// Signals that stop the client

struct StopCase {
    char const* Name;
    int Signal;
};

void PrintTo(StopCase const& c, std::ostream* os) {
    *os << c.Name;
}

class StopSignal : public ::testing::TestWithParam<StopCase> {};

// Output for a file waits in the buffer for 128 bytes; a stop signal still
// delivers the answered commands, and the parent sees the signal itself.
TEST_P(StopSignal, WritesTheBufferedTranscriptAndEndsByTheSameSignal) {
    std::string const name = AbstractName("stop-signal");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    TempDirectory dir;
    std::string const transcriptPath = dir.File("transcript");
    std::unique_ptr<ChildProcess> const client = StartClientWithBufferedTranscript(server, name, transcriptPath);
    ASSERT_TRUE(client);

    ASSERT_EQ(::kill(client->Pid(), GetParam().Signal), 0) << std::strerror(errno);
    Outcome const run = client->Wait();

    EXPECT_FALSE(run.TimedOut);
    EXPECT_FALSE(run.Exited) << "exited with code " << run.ExitCode;
    EXPECT_EQ(run.Signal, GetParam().Signal);
    EXPECT_EQ(Visible(run.Errors), "");
    EXPECT_EQ(Visible(ReadWholeFile(transcriptPath)), Visible(BufferedTranscript()));
    EXPECT_EQ(server.Settle(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignal,
                         ::testing::Values(StopCase{"Int", SIGINT}, StopCase{"Term", SIGTERM},
                                           StopCase{"Hup", SIGHUP}),
                         [](auto const& p) { return std::string(p.param.Name); });

// The client blocked handing its buffer to a full pipe: the stop waits until
// that hand-over is done, so nothing is written twice or lost, and a second
// signal does not wait at all.
TEST(StopSignalDuringAWrite, WaitsForTheWriteThenEndsAndASecondSignalEndsAtOnce) {
    for (bool const second : {false, true}) {
        SCOPED_TRACE(second ? "a second signal" : "one signal");
        std::string const name = AbstractName("stop-in-write");
        FaultServer server({name});
        ASSERT_TRUE(server.Ready());
        Pipe output;
        std::size_t const filler = FillPipe(output);
        ChildOptions options = ClientOptions(name);
        options.Output = OutputKind::Descriptor;
        options.OutputDescriptor = output.Write.Get();
        ChildProcess client(options);
        ASSERT_TRUE(client.Running());
        output.Write.Reset();

        ASSERT_TRUE(WaitUntilBlockedIn(client.Pid(), SYS_write, STDOUT_FILENO)) << "the client is not writing";
        ASSERT_EQ(::kill(client.Pid(), SIGTERM), 0);
        ASSERT_TRUE(WaitUntilNoSignalPending(client.Pid())) << "the signal was never taken";
        // Taken, the signal waits for the write.
        ASSERT_TRUE(WaitUntilBlockedIn(client.Pid(), SYS_write, STDOUT_FILENO)) << "the client stopped writing";
        if (second) {
            ASSERT_EQ(::kill(client.Pid(), SIGINT), 0);
        }
        // With a second signal the client must end without anyone reading.
        std::optional<Outcome> early;
        if (second)
            early = client.Wait();
        std::string const all = DrainPipe(output.Read.Get());
        Outcome const run = early ? *early : client.Wait();

        EXPECT_FALSE(run.Exited) << "exited with code " << run.ExitCode;
        EXPECT_EQ(run.Signal, second ? SIGINT : SIGTERM);
        ASSERT_GE(all.size(), filler);
        EXPECT_EQ(Visible(all.substr(filler)), second ? "" : Visible(Prompt));
        EXPECT_EQ(server.Settle(), 0u);
    }
}

TEST(StopSignalIgnoredByTheParent, StaysIgnored) {
    std::string const name = AbstractName("stop-ignored");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    ChildProcess client(ClientAfterShell("trap '' INT", name));
    ASSERT_TRUE(client.Running());
    EXPECT_EQ(Visible(client.ReadOutputUntil(Prompt)), Visible(Prompt));
    ASSERT_TRUE(WaitUntilBlockedIn(client.Pid(), SYS_read, STDIN_FILENO)) << "the client is not waiting for input";

    ASSERT_EQ(::kill(client.Pid(), SIGINT), 0);
    ASSERT_TRUE(client.WriteInput("quit\r\n"));
    Outcome const run = client.Wait();

    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), Visible(Answered("quit")));
}

}  // namespace
}  // namespace tarnek::test
