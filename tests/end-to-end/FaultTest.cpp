// The real tarnek when things go wrong around it: servers that fail in each
// way a server can fail, consoles that fail under it, and fault signals.
// A failed exchange is one "Broken pipe" line and the session goes on with
// nothing left open; a console failure ends the run at once with exit code
// 1; a fault signal still delivers what was buffered for a file.

#include "platform/posix/calls/SystemCall.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>  // the error numbers the fault server is expected to cause
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

// A run that ends at once does a few milliseconds of work; one that spins
// on a failed call until the watchdog uses seconds.
constexpr std::chrono::milliseconds MostCpuForAShortRun{1000};

ChildOptions ClientOptions(std::string const& pipeName) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, pipeName};
    options.Input = InputKind::Pipe;
    options.Output = OutputKind::Capture;
    return options;
}

std::vector<SeenRequest> ReadRequests(std::vector<std::string> const& requests) {
    return {requests.begin(), requests.end()};
}

// ---------------------------------------------------------------------------
// The fault server fails exactly as named: each client test below rests on it.

TEST(MisbehavingServer, FailsEachExchangeTheWayItIsNamedFor) {
    std::string const name = AbstractName("self-check");
    FaultServer server({name, Listening::Accepting,
                        {Behaviour::Echo, Behaviour::CloseWithoutReply, Behaviour::ResetUnread,
                         Behaviour::Reply256, Behaviour::Reply70000}});
    ASSERT_TRUE(server.Ready());

    PlainOutcome const echoed = PlainExchange(name, "hello");
    EXPECT_TRUE(echoed.Replied());
    EXPECT_EQ(echoed.Reply, "hello");

    PlainOutcome const closed = PlainExchange(name, "close");
    EXPECT_TRUE(closed.Closed) << "expected the end of the connection, got a message";
    EXPECT_EQ(closed.ReceiveError, 0);

    PlainOutcome const reset = PlainExchange(name, "reset");
    EXPECT_EQ(reset.ReceiveError, ECONNRESET) << std::strerror(reset.ReceiveError);

    PlainOutcome const over = PlainExchange(name, "256");
    EXPECT_TRUE(over.Truncated);
    EXPECT_EQ(over.Reply.size(), 255u);

    PlainOutcome const huge = PlainExchange(name, "70000", {.ReplyRoom = 100000});
    EXPECT_TRUE(huge.Replied());
    EXPECT_EQ(huge.Reply, std::string(70000, 'r'));

    EXPECT_EQ(Shown(server.WaitForRequests(5)), Shown({"hello", "close", std::nullopt, "256", "70000"}));

    ASSERT_TRUE(server.Switch(Listening::BoundNotListening));
    EXPECT_EQ(PlainExchange(name, "refused").ConnectError, ECONNREFUSED);

    ASSERT_TRUE(server.Switch(Listening::QueueFull));
    int const busy = PlainExchange(name, "busy", {.ConnectWaitMilliseconds = 1}).ConnectError;
    EXPECT_EQ(busy, EAGAIN) << std::strerror(busy);

    ASSERT_TRUE(server.Switch(Listening::Accepting));
    EXPECT_EQ(PlainExchange(name, "again").Reply, "again");  // connection 5: Echo again
    EXPECT_EQ(server.Settle(), 6u);
}

// ---------------------------------------------------------------------------
// A misbehaving server: "Broken pipe", every time, and nothing left open

struct MisbehaviourCase {
    char const* Name;
    Listening Listen;
    Behaviour Treat;  // what an accepted connection gets
    // The server is killed while the client waits for its reply, and a new
    // one started for the next command.
    bool KilledDuringExchange;
};

void PrintTo(MisbehaviourCase const& c, std::ostream* os) {
    *os << c.Name;
}

class Misbehaviour : public ::testing::TestWithParam<MisbehaviourCase> {};

TEST_P(Misbehaviour, EveryCommandGetsBrokenPipeAndTheSessionGoesOn) {
    MisbehaviourCase const& c = GetParam();
    std::string const name = AbstractName("misbehaving");
    ChildProcess client(ClientOptions(name));
    ASSERT_TRUE(client.Running());
    std::string transcript(Prompt);
    ASSERT_EQ(Visible(client.ReadOutputUntil(transcript)), Visible(transcript));
    // The descriptors of a client waiting for its first command: no
    // exchange may leave one more behind.
    std::vector<int> const atStart = OpenDescriptors(client.Pid());

    std::optional<FaultServer> server;
    if (!c.KilledDuringExchange) {
        server.emplace(FaultServerOptions{name, c.Listen, {c.Treat}});
        ASSERT_TRUE(server->Ready());
    }
    std::vector<std::string> const commands{"first", "second", "third"};
    for (std::string const& command : commands) {
        SCOPED_TRACE(command);
        if (c.KilledDuringExchange) {
            server.reset();
            server.emplace(FaultServerOptions{name, Listening::Accepting, {Behaviour::Hold}});
            ASSERT_TRUE(server->Ready());
        }
        ASSERT_TRUE(client.WriteInput(command + "\r\n"));
        if (c.KilledDuringExchange) {
            EXPECT_EQ(Shown(server->WaitForRequests(1)), Shown(ReadRequests({command})));
            ASSERT_TRUE(WaitUntilBlockedIn(client.Pid(), SYS_recvmsg)) << "the client is not waiting for a reply";
            server->Kill();
        }
        transcript += std::string(BrokenPipe) + "\r\n" + std::string(Prompt);
        // Whatever the client answers, it is done with the command once it
        // prompts for the next one.
        std::size_t const prompts = PromptsIn(transcript);
        std::string const& shown = client.ReadOutputUntilDone(
            [&](std::string_view out) { return out.ends_with(Prompt) && PromptsIn(out) >= prompts; });
        EXPECT_EQ(Visible(shown), Visible(transcript));
        EXPECT_EQ(ShownDescriptors(OpenDescriptors(client.Pid())), ShownDescriptors(atStart));
    }

    // Each command really reached the server as far as the case allows.
    if (!c.KilledDuringExchange) {
        bool const accepts = c.Listen == Listening::Accepting;
        EXPECT_EQ(server->Settle(), accepts ? commands.size() : 0u);
        std::vector<SeenRequest> expected;
        if (accepts)
            for (std::string const& command : commands)
                expected.push_back(c.Treat == Behaviour::ResetUnread ? SeenRequest{} : SeenRequest{command});
        EXPECT_EQ(Shown(server->Requests()), Shown(expected));
    }

    // A sound server under the same name answers the very next command.
    server.reset();
    ServerProcess echo({name});
    ASSERT_TRUE(echo.Ready());
    ASSERT_TRUE(client.WriteInput("after\r\nquit\r\n"));
    Outcome const run = client.Wait();
    EXPECT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), Visible(transcript + "after\r\n" + Answered("quit")));
    EXPECT_EQ(Visible(run.Errors), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Misbehaviour,
    ::testing::Values(MisbehaviourCase{"KilledWhileTheClientWaits", Listening::Accepting, Behaviour::Hold, true},
                      MisbehaviourCase{"ResetsWithTheRequestUnread", Listening::Accepting, Behaviour::ResetUnread,
                                       false},
                      MisbehaviourCase{"ClosesWithoutReplying", Listening::Accepting, Behaviour::CloseWithoutReply,
                                       false},
                      MisbehaviourCase{"Replies256Bytes", Listening::Accepting, Behaviour::Reply256, false},
                      MisbehaviourCase{"Replies70000Bytes", Listening::Accepting, Behaviour::Reply70000, false},
                      MisbehaviourCase{"BoundButNotListening", Listening::BoundNotListening, Behaviour::Echo, false},
                      MisbehaviourCase{"QueueFullAndNeverAccepting", Listening::QueueFull, Behaviour::Echo, false}),
    [](auto const& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------
// A console that fails: exit code 1 at once, and nothing sent after

// Checks a run that should have ended promptly on its own.
void ExpectEndedPromptly(Outcome const& run, int exitCode) {
    EXPECT_FALSE(run.TimedOut) << "the client hung";
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, exitCode);
    EXPECT_LT(run.CpuTime, MostCpuForAShortRun) << "the client spun";
    EXPECT_EQ(Visible(run.Errors), "");
}

// A pseudo-terminal pair, both ends close-on-exec, the slave side raw so
// that bytes written to it reach the master unchanged.
struct TerminalPair {
    int Master = -1;
    int Slave = -1;

    TerminalPair() {
        if (CallResult const opened = CallOnce([&] { return ::openpty(&Master, &Slave, nullptr, nullptr, nullptr); });
            opened.Failed()) {
            ADD_FAILURE() << "openpty: " << std::strerror(opened.Error);
            return;
        }
        ::fcntl(Master, F_SETFD, FD_CLOEXEC);
        ::fcntl(Slave, F_SETFD, FD_CLOEXEC);
        termios settings{};
        ::tcgetattr(Slave, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(Slave, TCSANOW, &settings);
    }
    TerminalPair(TerminalPair const&) = delete;
    TerminalPair& operator=(TerminalPair const&) = delete;
    ~TerminalPair() {
        CloseMaster();
        CloseSlave();
    }
    void CloseMaster() {
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }
    void CloseSlave() {
        if (Slave >= 0)
            ::close(Slave);
        Slave = -1;
    }
};

struct ConsoleCase {
    char const* Name;
    enum class Input { Bytes, Directory, MasterWithoutSlave, SlaveWithoutMaster } In;
    OutputKind Out;
    std::string_view Shown;  // what the client writes, when its output is captured
    int ExitCode;
};

void PrintTo(ConsoleCase const& c, std::ostream* os) {
    *os << c.Name;
}

class ConsoleFailsAtStart : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleFailsAtStart, EndsAtOnceWithoutSendingAnything) {
    ConsoleCase const& c = GetParam();
    std::string const name = AbstractName("console");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());

    ChildOptions options = ClientOptions(name);
    options.Output = c.Out;
    options.Input = InputKind::Descriptor;
    TerminalPair terminal;
    int directory = -1;
    switch (c.In) {
    case ConsoleCase::Input::Bytes:
        options.Input = InputKind::Bytes;
        options.InputBytes = "one\r\ntwo\r\nquit\r\n";
        break;
    case ConsoleCase::Input::Directory: {
        // A directory opens for reading, and every read fails with EISDIR.
        CallResult const opened = Call([] { return ::open("/", O_RDONLY | O_CLOEXEC); });
        ASSERT_TRUE(opened.Ok()) << std::strerror(opened.Error);
        directory = static_cast<int>(opened.Value);
        options.InputDescriptor = directory;
        break;
    }
    case ConsoleCase::Input::MasterWithoutSlave:
        // The master side of a terminal whose slave side has closed: every
        // read fails with EIO.
        terminal.CloseSlave();
        options.InputDescriptor = terminal.Master;
        break;
    case ConsoleCase::Input::SlaveWithoutMaster:
        // The slave side of a terminal whose master has closed is hung up;
        // Linux reports that to a reader as the end of input (read returns
        // 0), not as EIO, so this run ends as an input that ran out.
        terminal.CloseMaster();
        options.InputDescriptor = terminal.Slave;
        break;
    }

    Outcome const run = RunChild(options);
    if (directory >= 0)
        ::close(directory);

    ExpectEndedPromptly(run, c.ExitCode);
    EXPECT_EQ(Visible(run.Output), Visible(c.Shown));
    EXPECT_EQ(server.Settle(), 0u) << "the client connected to the server";
    EXPECT_EQ(Shown(server.Requests()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleFailsAtStart,
    ::testing::Values(ConsoleCase{"OutputClosed", ConsoleCase::Input::Bytes, OutputKind::Closed, "", 1},
                      ConsoleCase{"OutputReaderGone", ConsoleCase::Input::Bytes, OutputKind::ReaderGone, "", 1},
                      ConsoleCase{"InputDirectory", ConsoleCase::Input::Directory, OutputKind::Capture, Prompt, 1},
                      ConsoleCase{"InputTerminalMasterFailsWithEio", ConsoleCase::Input::MasterWithoutSlave,
                                  OutputKind::Capture, Prompt, 1},
                      ConsoleCase{"InputHungUpTerminalEnds", ConsoleCase::Input::SlaveWithoutMaster,
                                  OutputKind::Capture, Prompt, 0}),
    [](auto const& p) { return std::string(p.param.Name); });

TEST(ConsoleFailsMidSession, OutputReaderGoingAwayEndsTheRunAfterTheExchangeInHand) {
    std::string const name = AbstractName("reader-leaves");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    ChildProcess client(ClientOptions(name));
    ASSERT_TRUE(client.Running());
    ASSERT_TRUE(client.WriteInput("one\r\n"));
    std::string const first = Answered("one") + std::string(Prompt);
    ASSERT_EQ(Visible(client.ReadOutputUntil(first)), Visible(first));

    client.CloseOutput();
    // "two" is exchanged before its reply meets the closed pipe; after that
    // failure nothing more may be read or sent.
    ASSERT_TRUE(client.WriteInput("two\r\n"));
    EXPECT_EQ(Shown(server.WaitForRequests(2)), Shown(ReadRequests({"one", "two"})));
    (void)client.WriteInput("three\r\nquit\r\n");  // may find the client gone
    Outcome const run = client.Wait();

    ExpectEndedPromptly(run, 1);
    EXPECT_EQ(server.Settle(), 2u);
    EXPECT_EQ(Shown(server.Requests()), Shown(ReadRequests({"one", "two"})));
}

TEST(ConsoleFailsMidSession, InputFailingWithEioEndsTheRunWithoutSendingMore) {
    std::string const name = AbstractName("input-fails");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    TerminalPair terminal;
    ChildOptions options = ClientOptions(name);
    options.Input = InputKind::Descriptor;
    options.InputDescriptor = terminal.Master;
    ChildProcess client(options);
    ASSERT_TRUE(client.Running());
    terminal.CloseMaster();  // the client holds the only copy now

    // The master side is a terminal to the client; a CR ends the line.
    ASSERT_EQ(::write(terminal.Slave, "one\r", 4), 4);
    std::string const first = Answered("one") + std::string(Prompt);
    ASSERT_EQ(Visible(client.ReadOutputUntil(first)), Visible(first));
    // Closing the last slave descriptor makes the client's next read fail
    // with EIO.
    terminal.CloseSlave();
    Outcome const run = client.Wait();

    ExpectEndedPromptly(run, 1);
    EXPECT_EQ(Visible(run.Output), Visible(first));
    EXPECT_EQ(server.Settle(), 1u);
    EXPECT_EQ(Shown(server.Requests()), Shown(ReadRequests({"one"})));
}

// ---------------------------------------------------------------------------
// A fault signal while output for a file is still buffered

struct FaultSignalCase {
    char const* Name;
    int Signal;
    char const* Line;  // the one line on standard error
};

void PrintTo(FaultSignalCase const& c, std::ostream* os) {
    *os << c.Name;
}

class FaultSignal : public ::testing::TestWithParam<FaultSignalCase> {};

TEST_P(FaultSignal, WritesTheBufferedTranscriptOneErrorLineAndExits128PlusSignal) {
    FaultSignalCase const& c = GetParam();
    std::string const name = AbstractName("fault-signal");
    FaultServer server({name});
    ASSERT_TRUE(server.Ready());
    TempDirectory dir;
    std::string const transcriptPath = dir.File("transcript");
    ASSERT_LT(BufferedTranscript().size(), 128u);
    std::unique_ptr<ChildProcess> const client = StartClientWithBufferedTranscript(server, name, transcriptPath);
    ASSERT_TRUE(client);

    CallResult const sent = Call([&] { return ::kill(client->Pid(), c.Signal); });
    ASSERT_TRUE(sent.Ok()) << std::strerror(sent.Error);
    Outcome const run = client->Wait();

    EXPECT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 128 + c.Signal);
    EXPECT_EQ(Visible(run.Errors), Visible(c.Line));
    EXPECT_EQ(Visible(ReadWholeFile(transcriptPath)), Visible(BufferedTranscript()));
    EXPECT_EQ(server.Settle(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultSignal,
                         ::testing::Values(FaultSignalCase{"Segv", SIGSEGV, "tarnek: segmentation fault, stopped\n"},
                                           FaultSignalCase{"Bus", SIGBUS, "tarnek: bus error, stopped\n"},
                                           FaultSignalCase{"Fpe", SIGFPE, "tarnek: arithmetic fault, stopped\n"},
                                           FaultSignalCase{"Ill", SIGILL, "tarnek: illegal instruction, stopped\n"}),
                         [](auto const& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace tarnek::test
