// The real tarnek against the real tarnek-server: every run checks the
// client's standard output byte for byte, that its standard error stays
// empty, and its exit code. The same cases run against the Linux build or,
// under Wine, against a Windows build (tests/support/TargetSystem.h); a case
// that needs what only one system has says so and is skipped on the other.

#include "tests/support/ChildProcess.h"
#include "tests/support/ReplyPattern.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::string_literals;

ChildOptions ClientOptions(std::vector<std::string> const& arguments, std::string_view input) {
    ChildOptions options;
    options.Arguments = ClientCommand(arguments);
    options.Input = InputKind::Bytes;
    options.InputBytes = std::string(input);
    return options;
}

Outcome RunClient(std::vector<std::string> const& arguments, std::string_view input) {
    return RunChild(ClientOptions(arguments, input));
}

// `errors`: the notices the input earns on standard error (CutNotice,
// LineFeedNotice), nothing else.
void ExpectRun(Outcome const& run, std::string_view output, int exitCode, std::string_view errors = "") {
    EXPECT_FALSE(run.TimedOut) << "the client hung";
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, exitCode);
    EXPECT_EQ(Visible(run.Output), Visible(output));
    EXPECT_EQ(Visible(run.Errors), Visible(errors));
}

// A line on standard error, as the system under test ends it.
std::string ErrorLine(std::string_view text) {
    return std::string(text) + (Target() == TargetSystem::Windows ? "\r\n" : "\n");
}

std::string const CutNotice = ErrorLine("tarnek: the line is longer than 255 bytes: only its first 255 bytes are sent");
std::string const LineFeedNotice =
    ErrorLine("tarnek: the command holds an LF, which is an ordinary byte here: a line ends at CR (or CR LF); for "
              "input with Unix line ends give --lf");

// Server arguments that run `script` under sh for each request, with the
// request on its input; `scriptArguments` become $1, $2 ... (Linux only)
std::vector<std::string> ExecScript(std::string const& name, std::string const& script,
                                    std::vector<std::string> const& scriptArguments = {}) {
    std::vector<std::string> arguments{name, "--exec", "/bin/sh", "-c", script, "sh"};
    arguments.insert(arguments.end(), scriptArguments.begin(), scriptArguments.end());
    return arguments;
}

// Server arguments that run the test program with `arguments` for each
// request (Windows only).
std::vector<std::string> ExecTestProgram(std::string const& name, std::vector<std::string> const& arguments) {
    std::vector<std::string> command{name, "--exec", TestProgramPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// A server whose program echoes each request and appends it, then a NUL, to
// the file `log`. A request never holds a NUL, so the log splits back into
// the requests exactly.
std::vector<std::string> RecordingEcho(std::string const& name, std::string const& log) {
    if (Target() == TargetSystem::Windows)
        return ExecTestProgram(name, {"record", WindowsPath(log)});
    return ExecScript(name, R"(tee -a "$1" && printf '\0' >> "$1")", {log});
}

// A server whose program answers "ok", except to the request "fail", which
// it refuses: it exits 1 without a reply.
std::vector<std::string> RefusingServer(std::string const& name) {
    if (Target() == TargetSystem::Windows)
        return ExecTestProgram(name, {"refuse", "fail"});
    return ExecScript(name, R"sh(test "$(cat)" != fail && printf 'ok')sh");
}

// A server whose program writes `reply` and exits with `exitCode`, after
// reading the whole request or without reading it at all.
std::vector<std::string> ReplyingServer(std::string const& name, std::string_view reply, int exitCode,
                                        bool readsRequest) {
    if (Target() == TargetSystem::Windows) {
        if (!readsRequest)
            return ExecTestProgram(name, {"reply-unread", Hex(reply)});
        return ExecTestProgram(name, {"reply", Hex(reply), std::to_string(exitCode)});
    }
    // Every byte but letters and digits as an octal escape, which printf
    // turns into the byte itself.
    std::string format;
    for (char const c : reply) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            format.push_back(c);
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
        format += escaped;
    }
    std::string script = readsRequest ? "cat > /dev/null; " : "";
    script += "printf '" + format + "'";
    if (exitCode != 0)
        script += "; exit " + std::to_string(exitCode);
    return ExecScript(name, script);
}

std::vector<std::string> RecordedRequests(std::string const& logPath) {
    std::vector<std::string> requests;
    std::string const log = ReadWholeFile(logPath);
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1)
        requests.push_back(log.substr(start, end - start));
    EXPECT_EQ(start, log.size()) << "an unfinished record in the log";
    return requests;
}

std::vector<std::string> Shown(std::vector<std::string> const& requests) {
    std::vector<std::string> shown;
    for (std::string const& r : requests)
        shown.push_back(Visible(r));
    return shown;
}

class EndToEnd : public ::testing::Test {
protected:
    TempDirectory dir_;
};

// ---------------------------------------------------------------------------
// A whole session

TEST_F(EndToEnd, SessionEndingInQuitGivesExactTranscript) {
    std::string const name = AbstractName("session");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunClient({name}, "hello there\r\n\r\n \tkept\t blanks \r\nquit\r\nnever read\r\n");

    ExpectRun(run, Answered("hello there") + Answered("") + Answered(" \tkept\t blanks ") + Answered("quit"), 0);
}

TEST_F(EndToEnd, PromptReachesAPipeBeforeAnyInput) {
    std::string const name = AbstractName("pipe-prompt");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    ChildOptions options = ClientOptions({name}, "");
    options.Input = InputKind::Pipe;
    ChildProcess client(options);
    ASSERT_TRUE(client.Running());

    EXPECT_EQ(Visible(client.ReadOutputUntil(Prompt)), Visible(Prompt));
    ASSERT_TRUE(client.WriteInput("first\r\n"));
    std::string const afterFirst = Answered("first") + std::string(Prompt);
    EXPECT_EQ(Visible(client.ReadOutputUntil(afterFirst)), Visible(afterFirst));
    ASSERT_TRUE(client.WriteInput("quit\r\n"));

    ExpectRun(client.Wait(), Answered("first") + Answered("quit"), 0);
}

// The same session into a regular file (written in pieces) and into a pipe
// (written at each prompt and line end) must end up the same, whole.
struct OutputCase {
    char const* Name;
    char const* Input;
    bool EndsAtQuit;
};

void PrintTo(OutputCase const& c, std::ostream* os) {
    *os << c.Name;
}

class OutputTarget : public EndToEnd, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTarget, FileAndPipeGetTheSameWholeTranscript) {
    std::string const name = AbstractName("output");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());

    // Enough commands to pass several 128-byte pieces, and one odd tail.
    std::string input;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        std::string const line = "command number " + std::to_string(i) + " of a longer session";
        input += line + "\r\n";
        expected += Answered(line);
    }
    input += GetParam().Input;
    expected += GetParam().EndsAtQuit ? Answered("quit") : Answered("last") + std::string(Prompt);

    Outcome const toPipe = RunClient({name}, input);
    ExpectRun(toPipe, expected, 0);

    ChildOptions options = ClientOptions({name}, input);
    options.Output = OutputKind::File;
    options.OutputPath = dir_.File("transcript");
    Outcome const toFile = RunChild(options);
    ExpectRun(toFile, "", 0);
    EXPECT_EQ(Visible(ReadWholeFile(options.OutputPath)), Visible(expected));
}

INSTANTIATE_TEST_SUITE_P(Ends, OutputTarget,
                         ::testing::Values(OutputCase{"AtQuit", "quit\r\n", true},
                                           OutputCase{"AtEndOfInput", "last\r\n", false}),
                         [](auto const& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------
// Replies

enum class SocketKind { Abstract, PacketPath, StreamPath };

std::string KindName(SocketKind kind) {
    switch (kind) {
    case SocketKind::Abstract: return "Abstract";
    case SocketKind::PacketPath: return "PacketPath";
    case SocketKind::StreamPath: return "StreamPath";
    }
    return "Unknown";
}

void PrintTo(SocketKind kind, std::ostream* os) {
    *os << KindName(kind);
}

struct ReplyCase {
    char const* Name;
    std::string Bytes;  // what the program writes for each request
    int ExitCode;       // how it ends; anything but 0 means no reply
    bool ReadsRequest;  // or leaves it unread
    std::string Shown;  // what the client writes before CR LF
    // Over a stream the reply is every byte up to the close, so a server
    // that closes without replying has given an empty reply.
    std::optional<std::string> ShownOverStream = std::nullopt;
};

void PrintTo(ReplyCase const& c, std::ostream* os) {
    *os << c.Name;
}

class Reply : public EndToEnd, public ::testing::WithParamInterface<std::tuple<ReplyCase, SocketKind>> {};

TEST_P(Reply, IsShownUpToItsFirstNulOrRefused) {
    auto const& [reply, kind] = GetParam();
    if (kind != SocketKind::Abstract)
        TARNEK_SKIP_UNLESS_LINUX("sockets in the file system are Linux's");
    std::string name;
    std::vector<std::string> options;
    switch (kind) {
    case SocketKind::Abstract: name = AbstractName("reply"); break;
    case SocketKind::PacketPath: name = dir_.File("packet"); break;
    case SocketKind::StreamPath:
        name = dir_.File("stream");
        options.push_back("--stream");
        break;
    }
    std::vector<std::string> arguments = ReplyingServer(name, reply.Bytes, reply.ExitCode, reply.ReadsRequest);
    arguments.insert(arguments.begin(), options.begin(), options.end());
    ServerProcess server(arguments);
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunClient({name}, "one\r\nquit\r\n");

    std::string const shown =
        kind == SocketKind::StreamPath && reply.ShownOverStream ? *reply.ShownOverStream : reply.Shown;
    ExpectRun(run, Answered(shown) + Answered(shown), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reply,
    ::testing::Combine(
        ::testing::Values(ReplyCase{"Empty", "", 0, true, ""},
                          ReplyCase{"FromProgramThatReadsNothing", "", 0, false, ""},
                          ReplyCase{"HoldingCrLfAndNul", "a\r\nb\0c"s, 0, true, "a\r\nb"},
                          ReplyCase{"StartingWithNul", "\0abc"s, 0, true, ""},
                          ReplyCase{"Of255Bytes", std::string(254, '0') + "7", 0, true, std::string(254, '0') + "7"},
                          ReplyCase{"Of256Bytes", std::string(255, '0') + "7", 0, true, std::string(BrokenPipe)},
                          ReplyCase{"Of4000Bytes", std::string(3999, '0') + "7", 0, true, std::string(BrokenPipe)},
                          ReplyCase{"Missing", "", 1, true, std::string(BrokenPipe), ""}),
        ::testing::Values(SocketKind::Abstract, SocketKind::PacketPath, SocketKind::StreamPath)),
    [](auto const& p) { return std::string(std::get<0>(p.param).Name) + "Over" + KindName(std::get<1>(p.param)); });

TEST_F(EndToEnd, BuiltInEchoWithoutExecAnswersOverPathSockets) {
    TARNEK_SKIP_UNLESS_LINUX("sockets in the file system are Linux's");
    for (bool const stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "sequenced packets");
        std::string const name = dir_.File(stream ? "echo-stream" : "echo-packet");
        std::vector<std::string> arguments{name};
        if (stream)
            arguments.push_back("--stream");
        ServerProcess server(arguments);
        ASSERT_TRUE(server.Ready());

        std::string const long255(255, 'w');
        Outcome const run = RunClient({name}, "hello\r\n" + long255 + "\r\n\r\nquit\r\n");

        ExpectRun(run, Answered("hello") + Answered(long255) + Answered("") + Answered("quit"), 0);
    }
}

TEST_F(EndToEnd, ServerClosingWithoutReplyGivesBrokenPipeAndTheLoopGoesOn) {
    std::string const name = AbstractName("refuse");
    ServerProcess server(RefusingServer(name));
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunClient({name}, "fail\r\nfine\r\nfail\r\nquit\r\n");

    ExpectRun(run, AnsweredAll({std::string(BrokenPipe), "ok", std::string(BrokenPipe), "ok"}), 0);
}

// ---------------------------------------------------------------------------
// Nobody there

TEST_F(EndToEnd, UnservedPipeGivesBrokenPipeForEveryCommand) {
    WriteWholeFile(dir_.File("plain-file"), "not a socket");
    std::string const names[] = {AbstractName("nobody"), dir_.File("missing"), dir_.File("plain-file"),
                                 "\\\\server\\PIPE\\" + UniqueName("remote"), std::string(255, 'n')};
    for (std::string const& name : names) {
        SCOPED_TRACE(Visible(name));
        Outcome const run = RunClient({name}, "one\r\ntwo\r\nquit\r\nafter quit\r\n");
        ExpectRun(run, AnsweredAll({std::string(BrokenPipe), std::string(BrokenPipe), std::string(BrokenPipe)}), 0);
    }
}

TEST_F(EndToEnd, FailedQuitIsAnsweredBrokenPipeAndStillEnds) {
    Outcome const run = RunClient({AbstractName("nobody")}, "quit\r\nmore\r\n");

    ExpectRun(run, Answered(BrokenPipe), 0);
}

TEST_F(EndToEnd, StoppedServerLeavesBrokenPipeBehind) {
    TARNEK_SKIP_UNLESS_LINUX("sockets in the file system, and SIGTERM, are Linux's");
    std::string const name = dir_.File("stopped");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    Outcome const stopped = server.Stop();
    EXPECT_TRUE(stopped.Exited);
    EXPECT_EQ(stopped.ExitCode, 0);

    Outcome const run = RunClient({name}, "quit\r\n");

    ExpectRun(run, Answered(BrokenPipe), 0);
}

// ---------------------------------------------------------------------------
// One server per name

TEST_F(EndToEnd, NameInUseIsRefusedAndTheFirstServerGoesOn) {
    std::string const name = AbstractName("taken");
    ServerProcess first({name});
    ASSERT_TRUE(first.Ready());
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    for (std::string const& second : {name, lower}) {
        SCOPED_TRACE(second);
        ChildOptions options;
        options.Arguments = ServerCommand({second});
        Outcome const refused = RunChild(options);
        EXPECT_TRUE(refused.Exited);
        EXPECT_EQ(refused.ExitCode, 1);
        EXPECT_EQ(refused.Output, "");
        // Linux's server names who holds it where the kernel names a
        // socket's peer; Windows' cannot tell.
        std::string const holder =
            Target() == TargetSystem::Linux && TARNEK_HAVE_SO_PEERCRED ? HolderWords(first.Pid()) : "";
        EXPECT_EQ(refused.Errors,
                  ServerLines("tarnek-server: unable to bind " + second + ": address in use" + holder + "\n"));
    }
    ExpectRun(RunClient({name}, "still here\r\nquit\r\n"), Answered("still here") + Answered("quit"), 0);
}

// ---------------------------------------------------------------------------
// The command line

struct UsageCase {
    char const* Name;
    std::vector<std::string> Arguments;
};

void PrintTo(UsageCase const& c, std::ostream* os) {
    *os << c.Name;
}

class RefusedCommandLine : public EndToEnd, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(RefusedCommandLine, PrintsUsageAndExits1WithoutPrompt) {
    ExpectRun(RunClient(GetParam().Arguments, "quit\r\n"), Usage, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCommandLine,
                         ::testing::Values(UsageCase{"NoArguments", {}},
                                           UsageCase{"EmptyArgument", {""}},
                                           UsageCase{"BlankAndTab", {" \t"}},
                                           UsageCase{"SeveralEmptyArguments", {"", " ", ""}},
                                           UsageCase{"ControlBytesOnly", {"\x01\x1F\x20"}},
                                           UsageCase{"NameOf256Bytes", {std::string(256, 'n')}},
                                           UsageCase{"LongNameBeforeAnotherWord", {std::string(300, 'n'), "x"}}),
                         [](auto const& p) { return std::string(p.param.Name); });

TEST_F(EndToEnd, OnlyTheFirstWordNamesThePipe) {
    std::string const name = AbstractName("words");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    std::vector<std::string> const forms[] = {
        {name, "extra", "words"},
        {name + " extra"},
        {"", name},
        {" \t", "\t" + name + "\t", "x"},
        {name + "\x1F" + "tail"},
        {"\x01", name + "\x01"},
    };
    for (auto const& arguments : forms) {
        std::string joined;
        for (auto const& a : arguments)
            joined += "[" + Visible(a) + "]";
        SCOPED_TRACE(joined);
        ExpectRun(RunClient(arguments, "hi\r\nquit\r\n"), Answered("hi") + Answered("quit"), 0);
    }
}

TEST_F(EndToEnd, QuotesAreOrdinaryNameBytes) {
    // `\PIPE\"a b"` is the two words `\PIPE\"a` and `b"`; the first names
    // the pipe, quote and all.
    std::string const name = AbstractName("\"a");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());

    ExpectRun(RunClient({name + " b\""}, "hi\r\nquit\r\n"), Answered("hi") + Answered("quit"), 0);
}

TEST_F(EndToEnd, LocalPipeNamesIgnoreLetterCase) {
    std::string const base = UniqueName("case-Mixed");
    auto withCase = [&](std::string_view prefix, bool upper) {
        std::string name(prefix);
        for (char c : base)
            name += static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                            : std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    struct Pairing {
        std::string Server;
        std::string Client;
    } const pairings[] = {
        {withCase("\\PIPE\\", true), withCase("\\pipe\\", false)},
        {withCase("\\pipe\\", false), withCase("\\PIPE\\", true)},
        {withCase("\\PiPe\\", true), withCase("\\pIpE\\", false)},
    };
    for (Pairing const& p : pairings) {
        SCOPED_TRACE(Visible(p.Server) + " served, " + Visible(p.Client) + " called");
        ServerProcess server({p.Server});
        ASSERT_TRUE(server.Ready());
        ExpectRun(RunClient({p.Client}, "hi\r\nquit\r\n"), Answered("hi") + Answered("quit"), 0);
    }
}

TEST_F(EndToEnd, PathNamesKeepTheirLetterCase) {
    TARNEK_SKIP_UNLESS_LINUX("sockets in the file system are Linux's");
    ServerProcess server({dir_.File("Sock")});
    ASSERT_TRUE(server.Ready());

    ExpectRun(RunClient({dir_.File("sock")}, "quit\r\n"), Answered(BrokenPipe), 0);
    ExpectRun(RunClient({dir_.File("Sock")}, "quit\r\n"), Answered("quit"), 0);
}

// An abstract socket outside \PIPE\ is named @name, as ss and systemd write
// it: the address is the name exactly, served and called, over packets or a
// stream; a \PIPE\ name in capitals after the @ is the same pipe.
TEST_F(EndToEnd, AtNamesReachThatAbstractAddressExactly) {
    TARNEK_SKIP_UNLESS_LINUX("abstract sockets are Linux's");
    TARNEK_SKIP_WITHOUT(TARNEK_HAVE_ABSTRACT_SOCKETS, "@names are refused (PipeFiles.NamesThatNameNoFileAreRefused)");
    std::string const name = "@" + UniqueName("tarnek-At");
    ServerProcess packets({name});
    ASSERT_TRUE(packets.Ready());
    ExpectRun(RunClient({name}, "hi\r\nquit\r\n"), Answered("hi") + Answered("quit"), 0);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    ExpectRun(RunClient({lower}, "quit\r\n"), Answered(BrokenPipe), 0);

    ServerProcess stream({"--stream", name + "-stream"});
    ASSERT_TRUE(stream.Ready());
    ExpectRun(RunClient({name + "-stream"}, "quit\r\n"), Answered("quit"), 0);

    std::string const pipe = "\\PIPE\\" + UniqueName("AT");
    ServerProcess local({"@" + pipe});
    ASSERT_TRUE(local.Ready());
    ExpectRun(RunClient({pipe}, "quit\r\n"), Answered("quit"), 0);
}

// ---------------------------------------------------------------------------
// quit

struct QuitCase {
    char const* Name;
    char const* Line;
    bool Ends;
};

void PrintTo(QuitCase const& c, std::ostream* os) {
    *os << c.Name;
}

class QuitLine : public EndToEnd, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitLine, EndsOnlyWhenFirstFourBytesAreQuit) {
    std::string const name = AbstractName("quit");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    std::string const line = GetParam().Line;

    Outcome const run = RunClient({name}, line + "\r\nquit\r\nafter\r\n");

    ExpectRun(run, GetParam().Ends ? Answered(line) : Answered(line) + Answered("quit"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitLine,
                         ::testing::Values(QuitCase{"Quit", "quit", true}, QuitCase{"QuitNow", "quit now", true},
                                           QuitCase{"Quitter", "quitter", true},
                                           QuitCase{"QuitTab", "quit\tx", true},
                                           QuitCase{"Capitals", "QUIT", false},
                                           QuitCase{"Capitalised", "Quit", false},
                                           QuitCase{"LeadingBlank", " quit", false},
                                           QuitCase{"ThreeLetters", "qui", false},
                                           QuitCase{"Doubled", "qquit", false},
                                           QuitCase{"Exit", "exit", false}),
                         [](auto const& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------
// Reading lines: the requests the server got, and the transcript

struct LineCase {
    char const* Name;
    std::string Input;
    std::vector<std::string> Requests;
    bool EndsAtQuit;  // otherwise the input runs out, after a last prompt
    std::string Notices = {};  // on standard error
};

void PrintTo(LineCase const& c, std::ostream* os) {
    *os << c.Name;
}

class InputLines : public EndToEnd, public ::testing::WithParamInterface<LineCase> {};

TEST_P(InputLines, BecomeExactlyTheseRequests) {
    LineCase const& c = GetParam();
    std::string const name = AbstractName("lines");
    std::string const log = dir_.File("requests");
    WriteWholeFile(log, "");
    ServerProcess server(RecordingEcho(name, log));
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunClient({name}, c.Input);

    ExpectRun(run, AnsweredAll(c.Requests) + (c.EndsAtQuit ? "" : std::string(Prompt)), 0, c.Notices);
    EXPECT_EQ(Shown(RecordedRequests(log)), Shown(c.Requests));
}

std::string const A255(255, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, InputLines,
    ::testing::Values(
        LineCase{"LongLineKeepsFirst255Bytes", A255 + std::string(45, 'b') + "\r\nnext\r\nquit\r\n",
                 {A255, "next", "quit"}, true, CutNotice},
        LineCase{"LineOf256BytesLosesItsLastByte", A255 + "z\r\nnext\r\nquit\r\n", {A255, "next", "quit"}, true, CutNotice},
        LineCase{"LineOf255BytesIsSentWhole", std::string(254, 'c') + "d\r\nquit\r\n",
                 {std::string(254, 'c') + "d", "quit"}, true},
        LineCase{"LongLineWithoutCrAtEnd", A255 + "tail", {A255}, false, CutNotice},
        LineCase{"BlanksAndTabsAreKept", " \t a  b \t\r\nquit\r\n", {" \t a  b \t", "quit"}, true},
        LineCase{"EmptyLineIsAnEmptyRequest", "\r\nquit\r\n", {"", "quit"}, true},
        LineCase{"CrCrLfGivesAnExtraEmptyCommand", "one\r\r\ntwo\r\nquit\r\n", {"one", "", "two", "quit"}, true},
        LineCase{"CrAloneEndsALine", "one\rtwo\rquit\r", {"one", "two", "quit"}, true},
        LineCase{"OnlyOneLfAfterCrIsSkipped", "one\r\n\ntwo\r\nquit\r\n", {"one", "\ntwo", "quit"}, true, LineFeedNotice},
        LineCase{"LfOnlyLinesRunTogether", "one\ntwo\nquit\n", {"one\ntwo\nquit\n"}, false, LineFeedNotice},
        LineCase{"LfOnlyLinesBeginningWithQuitEnd", "quit\nmore\n", {"quit\nmore\n"}, true, LineFeedNotice},
        LineCase{"NulCutsTheRequest", "ab\0cd\r\nquit\r\n"s, {"ab", "quit"}, true},
        LineCase{"ControlAndHighBytesAreKept", "\x01\x7F\xC3\xA9\x1B[m\r\nquit\r\n", {"\x01\x7F\xC3\xA9\x1B[m", "quit"},
                 true},
        LineCase{"EndOfInputEndsWithoutSending", "one\r\n", {"one"}, false},
        LineCase{"EmptyInputSendsNothing", "", {}, false},
        LineCase{"LastLineWithoutCrIsStillSent", "one\r\nlast", {"one", "last"}, false},
        LineCase{"LastQuitWithoutCrStillEnds", "one\r\nquit", {"one", "quit"}, true},
        LineCase{"EndMarkStopsInput", "one\r\n\x1Atwo\r\nquit\r\n", {"one"}, false},
        LineCase{"EndMarkInsideALineEndsItAndTheInput", "one\x1Atwo\r\nquit\r\n", {"one"}, false}),
    [](auto const& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------
// Resources and a broken console

TEST_F(EndToEnd, SessionRunsWithStackLimitedTo16Kb) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own frames need far more than 16 KB";
#endif
    std::string const name = AbstractName("stack");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    std::string const long255(255, 's');
    ChildOptions options = ClientOptions({name}, "hello\r\n" + long255 + "x\r\n\r\nquit\r\n");
    // A Windows program's stack is what its own header reserves (16 KB, as
    // .ci/windows.sh checks); a limit on Wine's process would bind Wine.
    if (Target() == TargetSystem::Linux)
        options.StackLimitBytes = 16 * 1024;

    ExpectRun(RunChild(options), Answered("hello") + Answered(long255) + Answered("") + Answered("quit"), 0,
              CutNotice);
}

TEST_F(EndToEnd, UsageRunsWithStackLimitedTo16Kb) {
    ChildOptions options = ClientOptions({}, "");
    if (Target() == TargetSystem::Linux)
        options.StackLimitBytes = 16 * 1024;

    ExpectRun(RunChild(options), Usage, 1);
}

// A transcript that cannot be written whole is never reported as a success:
// output to a file goes out in 128-byte pieces and the rest at the end, and
// when the file may not grow enough, the run ends with exit code 1 (also
// after "quit") instead of being killed or ending with 0.
constexpr std::string_view FileTooLarge = "tarnek: unable to write to standard output: file too large\n";

struct FileLimitCase {
    char const* Name;
    unsigned long LimitBytes;
    int Commands;  // before "quit"; each answered line is 23 bytes, quit's 22
    std::size_t BytesInFile;
    int ExitCode;
    std::string_view Said;  // standard error
};

void PrintTo(FileLimitCase const& c, std::ostream* os) {
    *os << c.Name;
}

class FileLimit : public ::testing::TestWithParam<FileLimitCase> {
protected:
    TempDirectory dir_;
};

TEST_P(FileLimit, OutputThatDoesNotFitEndsWithExitCode1) {
    TARNEK_SKIP_UNLESS_LINUX("a limit on the file size (RLIMIT_FSIZE) would bind Wine, not the program");
    FileLimitCase const& c = GetParam();
    std::string const name = AbstractName("file-limit");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    std::string input;
    std::vector<std::string> shown;
    for (int i = 0; i < c.Commands; ++i) {
        std::string const command = "cmd0" + std::to_string(i);
        input += command + "\r\n";
        shown.push_back(command);
    }
    input += "quit\r\n";
    shown.push_back("quit");
    std::string const transcript = AnsweredAll(shown);

    ChildOptions options = ClientOptions({name}, input);
    options.Output = OutputKind::File;
    options.OutputPath = dir_.Path() + "/transcript";
    options.FileSizeLimitBytes = c.LimitBytes;
    Outcome const run = RunChild(options);

    ExpectRun(run, "", c.ExitCode, c.Said);
    EXPECT_EQ(Visible(ReadWholeFile(options.OutputPath)), Visible(transcript.substr(0, c.BytesInFile)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileLimit,
                         ::testing::Values(FileLimitCase{"WholeTranscriptFits", 128, 4, 114, 0, ""},
                                           FileLimitCase{"LastPieceFailsAfterQuit", 128, 6, 128, 1, FileTooLarge},
                                           FileLimitCase{"FirstPieceFailsPartWay", 100, 6, 100, 1, FileTooLarge}),
                         [](auto const& named) { return std::string(named.param.Name); });

struct BrokenOutputCase {
    char const* Name;
    OutputKind Output;
    std::string_view Said;  // standard error: a reader that has gone is a pipeline's stop, and silent
};

void PrintTo(BrokenOutputCase const& c, std::ostream* os) {
    *os << c.Name;
}

class BrokenOutput : public EndToEnd, public ::testing::WithParamInterface<BrokenOutputCase> {};

TEST_P(BrokenOutput, EndsWithExitCode1BeforeSendingAnything) {
    if (GetParam().Output == OutputKind::Closed)
        TARNEK_SKIP_UNLESS_LINUX("under Wine a closed descriptor 1 is not a missing standard handle: "
                                 "the program's writes go somewhere until the end");
    std::string const name = AbstractName("broken-output");
    std::string const log = dir_.File("requests");
    WriteWholeFile(log, "");
    ServerProcess server(RecordingEcho(name, log));
    ASSERT_TRUE(server.Ready());
    ChildOptions options = ClientOptions({name}, "one\r\ntwo\r\nquit\r\n");
    options.Output = GetParam().Output;

    // A reader that has gone must be a failed write, not a SIGPIPE death.
    ExpectRun(RunChild(options), "", 1, GetParam().Said);
    EXPECT_EQ(Shown(RecordedRequests(log)), Shown({}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenOutput,
                         ::testing::Values(BrokenOutputCase{"Closed", OutputKind::Closed,
                                                            "tarnek: unable to write to standard output: bad file "
                                                            "descriptor\n"},
                                           BrokenOutputCase{"ReaderGone", OutputKind::ReaderGone, ""}),
                         [](auto const& p) { return std::string(p.param.Name); });

TEST_F(EndToEnd, InputThatYieldsNothingEndsAfterTheFirstPrompt) {
    // An empty input is an end; one that cannot be read is a failure, told
    // in one line with the system's reason after these words.
    struct {
        char const* Name;
        InputKind Input;
        int ExitCode;
        std::string_view Said;
    } const cases[] = {{"DevNull", InputKind::DevNull, 0, ""},
                       {"Closed", InputKind::Closed, 1, "tarnek: unable to read standard input: "}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        ChildOptions options = ClientOptions({AbstractName("no-input")}, "");
        options.Input = c.Input;
        Outcome const run = RunChild(options);
        ExpectRun(run, Prompt, c.ExitCode, run.Errors);
        EXPECT_TRUE(run.Errors.starts_with(c.Said)) << Visible(run.Errors);
        EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), c.Said.empty() ? 0 : 1)
            << Visible(run.Errors);
    }
}

// ---------------------------------------------------------------------------
// What only Windows has

// The client started with a command line of the test's own.
Outcome RunClientCommandLine(std::string_view commandLine, std::string_view input) {
    ChildOptions options = ClientOptions({}, input);
    options.Arguments = WindowsCommandLine(commandLine);
    return RunChild(options);
}

TEST_F(EndToEnd, ProgramNameIsSkippedByTheWindowsRule) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("program-name");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    // A copy of the client in a folder whose name holds a blank.
    std::filesystem::create_directory(dir_.File("with blank"));
    std::string const copy = dir_.File("with blank") + "/tarnek.exe";
    std::filesystem::copy_file(WindowsBuildFile("client/tarnek.exe"), copy);
    std::string const client = WindowsClientPath();
    std::string const commandLines[] = {
        "\"" + client + "\" " + name,          // quoted, as Wine and most shells write it
        "\"" + client + "\"" + name,           // the argument text begins right at the closing quote
        client + " " + name,                    // unquoted: the name ends at the first blank
        client + "\t" + name + "\tmore words", // ... or tab
        "\"" + WindowsPath(copy) + "\" " + name,
    };
    for (std::string const& commandLine : commandLines) {
        SCOPED_TRACE(Visible(commandLine));
        ExpectRun(RunClientCommandLine(commandLine, "hi\r\nquit\r\n"), Answered("hi") + Answered("quit"), 0);
    }
    for (std::string const& commandLine : {"\"" + client + "\"", "\"" + client + "\" \t ", client + " "}) {
        SCOPED_TRACE(Visible(commandLine));
        ExpectRun(RunClientCommandLine(commandLine, "quit\r\n"), Usage, 1);
    }
}

TEST_F(EndToEnd, EveryFormOfALocalNameReachesTheSameServer) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const base = UniqueName("forms");
    std::string lower = base;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Pairing {
        std::string Server;
        std::vector<std::string> Clients;
    } const pairings[] = {
        {"\\PIPE\\" + base, {"\\pipe\\" + lower, "\\\\.\\PIPE\\" + base, "\\\\.\\pipe\\" + lower}},
        {"\\\\.\\pipe\\" + lower, {"\\PIPE\\" + base, "\\\\.\\PiPe\\" + base}},
        // Windows reads a slash in a file name as a backslash; so do both programs.
        {"//./pipe/" + lower + "-slashed", {"\\PIPE\\" + base + "-slashed", "//./PIPE/" + base + "-slashed"}},
    };
    for (Pairing const& p : pairings) {
        ServerProcess server({p.Server});
        ASSERT_TRUE(server.Ready());
        for (std::string const& client : p.Clients) {
            SCOPED_TRACE(Visible(p.Server) + " served, " + Visible(client) + " called");
            ExpectRun(RunClient({client}, "hi\r\nquit\r\n"), Answered("hi") + Answered("quit"), 0);
        }
    }
}

// The test program with `arguments` (Windows only), its standard input a
// pipe the test closes to end it.
ChildOptions HeldTestProgram(std::string const& arguments) {
    ChildOptions options;
    options.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" " + arguments);
    options.Input = InputKind::Pipe;
    return options;
}

TEST_F(EndToEnd, ClientsBeyondTheBusyInstancesAreRefusedUntilOneIsFree) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("busy");
    ServerProcess server({name, "--timeout", "60"});
    ASSERT_TRUE(server.Ready());
    // Connections that never send a request keep every instance busy.
    ChildProcess holder(HeldTestProgram("hold 16 \\\\." + name));
    ASSERT_TRUE(holder.Running());
    ASSERT_EQ(holder.ReadOutputUntil("\n"), "held 16\n");

    ExpectRun(RunClient({name}, "refused\r\nquit\r\n"), AnsweredAll({std::string(BrokenPipe), std::string(BrokenPipe)}), 0);
    // Busy is busy however the exchange is made.
    for (std::vector<std::string> const& options : {std::vector<std::string>{}, {"-t", "5"}, {"-m", "64K"}}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-c", "refused", name});
        Outcome const refused = RunClient(arguments, "");
        EXPECT_EQ(refused.ExitCode, 3);
        EXPECT_EQ(Visible(refused.Errors),
                  Visible("tarnek: " + name + ": every instance of the pipe is busy (result 231)\r\n"));
    }

    holder.CloseInput();
    Outcome const released = holder.Wait();
    EXPECT_EQ(released.ExitCode, 0);
    ExpectRun(RunClient({name}, "served\r\nquit\r\n"), Answered("served") + Answered("quit"), 0);
}

TEST_F(EndToEnd, ClientsThatKeepWritingAfterTheReplyLoseTheirInstanceWithinTheTimeout) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("chatter");
    int const timeout = 3;
    ServerProcess server({name, "--timeout", std::to_string(timeout)});
    ASSERT_TRUE(server.Ready());
    // More clients than instances; each that connects sends a request and
    // writes on, a byte at a time, well within the timeout of every read.
    // A second after its request, inside the timeout, it reads its reply,
    // which must still be there.
    ChildProcess chatter(HeldTestProgram("chatter 20 \\\\." + name));
    ASSERT_TRUE(chatter.Running());
    // Every instance is taken (more only if the server ended an exchange
    // before the last of them connected).
    std::string const chatting = chatter.ReadOutputUntil("\n");
    ASSERT_TRUE(chatting.starts_with("chatting ")) << Visible(chatting);
    std::string const held = chatting.substr(9, chatting.size() - 10);
    ASSERT_GE(std::stoi(held), 16) << Visible(chatting);

    // A well-behaved client, tried again while it finds every instance
    // busy, is served once the server has ended those exchanges, while
    // their clients are still writing.
    auto const started = std::chrono::steady_clock::now();
    auto const bound = std::chrono::seconds(timeout + 8);
    std::string const served = Answered("served") + Answered("quit");
    Outcome run;
    do {
        run = RunClient({name}, "served\r\nquit\r\n");
    } while (run.Output != served && std::chrono::steady_clock::now() - started < bound);
    ExpectRun(run, served, 0);
    std::string const dropped = "dropped " + held + "\n";
    EXPECT_EQ(chatter.ReadOutputUntil(dropped), chatting + "replied " + held + "\n" + dropped);
    chatter.CloseInput();
    EXPECT_EQ(chatter.Wait().ExitCode, 0);
}

TEST_F(EndToEnd, ExecPassesEachArgumentExactlyAndNeverTheRequest) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("exec-arguments");
    std::vector<std::string> const words = {"plain", "a b", "", "q\"x", "back\\", "two\\\"q", "c:\\dir\\", "tab\there", "%PATH%", "a&b|c<d>"};
    std::vector<std::string> arguments = ExecTestProgram(name, {"args"});
    arguments.insert(arguments.end(), words.begin(), words.end());
    ServerProcess server(arguments);
    ASSERT_TRUE(server.Ready());
    std::string shown;
    for (std::string const& word : words)
        shown += "[" + word + "]";

    ExpectRun(RunClient({name}, "not an \"argument\"\r\nquit\r\n"), Answered(shown) + Answered(shown), 0);
}

TEST_F(EndToEnd, ExecProgramOutlivingTheTimeoutGetsNoReply) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("exec-timeout");
    std::vector<std::string> arguments = ExecTestProgram(name, {"sleep"});
    arguments.insert(arguments.begin(), {"--timeout", "1"});
    ServerProcess server(arguments);
    ASSERT_TRUE(server.Ready());

    ExpectRun(RunClient({name}, "wait\r\nquit\r\n"), AnsweredAll({std::string(BrokenPipe), std::string(BrokenPipe)}), 0);
}

TEST_F(EndToEnd, WhatAnExecProgramStartsEndsWithIt) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    // The program starts a process that would run for ever, replies its id
    // and exits; a second server's program tells whether that id still runs.
    std::string const spawning = AbstractName("exec-spawn");
    std::string const asking = AbstractName("exec-alive");
    ServerProcess spawner(ExecTestProgram(spawning, {"spawn"}));
    ServerProcess checker(ExecTestProgram(asking, {"alive"}));
    ASSERT_TRUE(spawner.Ready());
    ASSERT_TRUE(checker.Ready());

    Outcome const spawned = RunClient({spawning}, "quit\r\n");
    ASSERT_EQ(spawned.ExitCode, 0);
    std::string const transcript = spawned.Output;
    ASSERT_TRUE(transcript.starts_with(Prompt) && transcript.ends_with("\r\n")) << Visible(transcript);
    std::string const id = transcript.substr(Prompt.size(), transcript.size() - Prompt.size() - 2);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << Visible(id);

    ExpectRun(RunClient({asking}, id + "\r\n"), Answered("gone") + std::string(Prompt), 0);
}

TEST_F(EndToEnd, ServerOptionsAreWindowsOwn) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    ChildOptions help;
    help.Arguments = ServerCommand({"--help"});
    Outcome const helped = RunChild(help);
    EXPECT_EQ(helped.ExitCode, 0);
    EXPECT_NE(helped.Output.find("--remote"), std::string::npos);
    EXPECT_EQ(helped.Output.find("--stream"), std::string::npos);

    ChildOptions stream;
    stream.Arguments = ServerCommand({"--stream", AbstractName("stream")});
    Outcome const refused = RunChild(stream);
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Errors,
              "tarnek-server: unknown option '--stream'\r\nTry 'tarnek-server --help' for more information.\r\n");
}

// Once options appear, both programs read the command line by Windows'
// rules: a quoted value or name arrives whole, typed at cmd too. The bare
// form keeps its own rule, quotes and all.
TEST_F(EndToEnd, QuotedValuesAndNamesWithBlanksArriveWhole) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("quoted") + " with blanks";
    std::string const log = dir_.File("requests");
    ServerProcess server(RecordingEcho(name, log));
    ASSERT_TRUE(server.Ready());
    std::string const client = WindowsClientPath();  // holds no blank: cmd takes it unquoted
    std::string const quoted = "\"" + name + "\"";
    struct {
        char const* What;
        std::string CommandLine;
        std::string Input;
        std::vector<std::string> Sent;
        std::string Output;
        int ExitCode;
    } const cases[] = {
        {"ValueWithBlanks", "\"" + client + "\" -c \"set level 3\" " + quoted, "", {"set level 3"}, "set level 3\r\n", 0},
        {"EscapedQuotesAndAnEmptyValue", "\"" + client + "\" -c \"say \\\"hi\\\"\" -c \"\" -- " + quoted, "",
         {"say \"hi\"", ""}, "say \"hi\"\r\n\r\n", 0},
        {"FromCmd", "cmd /c " + client + " -c \"set level 3\" " + quoted, "", {"set level 3"}, "set level 3\r\n", 0},
        {"NameBeforeOption", "\"" + client + "\" " + quoted + " --status", "hi\r\nquit\r\n", {"hi", "quit"},
         Answered("hi") + Answered("quit"), 0},
        {"DecimalComma", "\"" + client + "\" -t 2,5 -c x " + quoted, "", {"x"}, "x\r\n", 0},
        // Without options the name ends at the blank, its quote kept: no such pipe.
        {"BareFormKeepsItsRule", "\"" + client + "\" " + quoted, "hi\r\nquit\r\n", {},
         AnsweredAll({std::string(BrokenPipe), std::string(BrokenPipe)}), 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        WriteWholeFile(log, "");
        ExpectRun(RunClientCommandLine(c.CommandLine, c.Input), c.Output, c.ExitCode);
        EXPECT_EQ(Shown(RecordedRequests(log)), Shown(c.Sent));
    }
}

// The texts both programs show for --help and for Windows' /?.
struct HelpOf {
    char const* Program;
    std::vector<std::string> (*Command)(std::vector<std::string> const&);
};

constexpr HelpOf Helps[] = {{"tarnek", ClientCommand}, {"tarnek-server", ServerCommand}};

std::string HelpText(HelpOf const& program, std::string const& spelling) {
    ChildOptions options;
    options.Arguments = program.Command({spelling});
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 0) << program.Program << " " << spelling;
    EXPECT_EQ(run.Errors, "") << program.Program << " " << spelling;
    return run.Output;
}

TEST_F(EndToEnd, HelpIsWrittenForWindowsUsers) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    for (HelpOf const& program : Helps) {
        SCOPED_TRACE(program.Program);
        std::string const help = HelpText(program, "--help");
        EXPECT_EQ(HelpText(program, "/?"), help);
        ASSERT_TRUE(help.starts_with("Usage: ")) << Visible(help);
        ASSERT_TRUE(help.ends_with(".\r\n")) << Visible(help);
        for (std::size_t at = 0, start = 0; (at = help.find('\n', at)) != std::string::npos; start = ++at) {
            ASSERT_EQ(help[at - 1], '\r') << "a line without CR: " << Visible(help.substr(0, at));
            EXPECT_LE(at - 1 - start, 79u) << "wider than a console: " << help.substr(start, at - 1 - start);
        }
        // Nothing of Linux's: its line editor and history file, its sockets
        // and abstract names, its shell's quoting, its signals.
        for (std::string_view foreign : {"libedit", ".editrc", "XDG_", "/run/", "'", "fault signal", "~/", "SIG",
                                         "socket", "@"})
            EXPECT_EQ(help.find(foreign), std::string::npos) << foreign;
        EXPECT_NE(help.find("Examples (cmd and PowerShell):\r\n"), std::string::npos);
        EXPECT_NE(help.find("/?"), std::string::npos);
    }
}

// The client's help examples, pasted into cmd with this test's pipe names.
TEST_F(EndToEnd, HelpExamplesRunInCmd) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const help = HelpText(Helps[0], "--help");
    std::string const echo = AbstractName("example-echo");
    std::string const service = AbstractName("example-svc");
    std::string const blanks = AbstractName("example") + " my pipe";
    std::string const log = dir_.File("requests");
    WriteWholeFile(dir_.File("commands.txt"), "status\r\nquit\r\n");
    ServerProcess echoServer({echo});
    ServerProcess recorder(RecordingEcho(service, log));
    ServerProcess blankServer({blanks});
    ASSERT_TRUE(echoServer.Ready() && recorder.Ready() && blankServer.Ready());
    struct {
        char const* Example;
        std::string Output;
        std::vector<std::string> Sent;  // to \PIPE\SVC
    } const examples[] = {
        {"tarnek \\PIPE\\ECHO", Answered("quit"), {}},
        {"tarnek -t 2.5 -c status -c \"set level 3\" \\PIPE\\SVC", "status\r\nset level 3\r\n", {"status", "set level 3"}},
        {"tarnek -v \"\\PIPE\\my pipe\"", Answered("quit"), {}},
        {"type commands.txt | tarnek --status \\PIPE\\SVC", Answered("status") + Answered("quit"), {"status", "quit"}},
    };
    for (auto const& e : examples) {
        SCOPED_TRACE(e.Example);
        ASSERT_NE(help.find("\r\n  " + std::string(e.Example) + "\r\n"), std::string::npos) << "not in the help";
        std::string line = e.Example;
        for (auto const& [from, to] : {std::pair<std::string, std::string>{"\\PIPE\\ECHO", echo},
                                       {"\\PIPE\\SVC", service}, {"\\PIPE\\my pipe", blanks},
                                       {"tarnek ", WindowsClientPath() + " "}})
            if (std::size_t const at = line.find(from); at != std::string::npos)
                line.replace(at, from.size(), to);
        WriteWholeFile(log, "");
        ExpectRun(RunClientCommandLine("cmd /c cd /d " + WindowsPath(dir_.Path()) + " && " + line, "quit\r\n"),
                  e.Output, 0);
        EXPECT_EQ(Shown(RecordedRequests(log)), Shown(e.Sent));
    }
}

TEST_F(EndToEnd, BothProgramsEndTheirLinesWithCrLf) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const version = TARNEK_TEST_VERSION;
    struct {
        char const* What;
        std::vector<std::string> Command;
        std::string Output;
        std::string Errors;
        int ExitCode;
    } const cases[] = {
        {"ClientVersion", ClientCommand({"--version"}), "tarnek " + version + "\r\n", "", 0},
        {"ServerVersion", ServerCommand({"--version"}), "tarnek-server " + version + "\r\n", "", 0},
        {"ClientUsage", ClientCommand({}), std::string(Usage), "", 1},
        {"ServerMissingName", ServerCommand({}), "",
         "tarnek-server: missing pipe name\r\nTry 'tarnek-server --help' for more information.\r\n", 2},
        {"ServerNotLocal", ServerCommand({"\\\\far\\PIPE\\X"}), "",
         "tarnek-server: unable to bind \\\\far\\PIPE\\X: the pipe is on another machine\r\n", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ChildOptions options;
        options.Arguments = c.Command;
        Outcome const run = RunChild(options);
        EXPECT_EQ(run.ExitCode, c.ExitCode);
        EXPECT_EQ(Visible(run.Output), Visible(c.Output));
        EXPECT_EQ(Visible(run.Errors), Visible(c.Errors));
    }
}

TEST_F(EndToEnd, BothProgramsCarryAVersionResource) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const version = TARNEK_TEST_VERSION;
    struct {
        char const* File;
        char const* Description;
    } const programs[] = {
        {"client/tarnek.exe", "tarnek, a text-mode client for named pipes"},
        {"server/tarnek-server.exe", "tarnek-server, a server for one named pipe"},
    };
    for (auto const& p : programs) {
        SCOPED_TRACE(p.File);
        ChildOptions options;
        options.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" version \"" +
                                               WindowsPath(WindowsBuildFile(p.File)) + "\"");
        Outcome const run = RunChild(options);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Output, "FileVersion=" + version + "\nProductName=tarnek\nFileDescription=" +
                                  p.Description + "\nFixed=" + version + ".0\n");
    }
}

// A pipe's name that holds a control byte could be typed by no client: the
// server refuses it, with the bytes escaped in its line. Windows' names are
// all \PIPE\ names, so this is every control byte's way on Windows.
TEST_F(EndToEnd, PipeNameWithControlBytesIsRefusedEscaped) {
    TARNEK_SKIP_UNLESS_WINDOWS();  // Linux's lines are tested in ServerSecurityTest
    std::string const name = AbstractName("tab") + "\tand\x7f";
    ChildOptions options;
    options.Arguments = ServerCommand({name});
    Outcome const run = RunChild(options);
    std::string shown = name;
    shown.replace(shown.find('\t'), 1, "\\x09");
    shown.replace(shown.find('\x7f'), 1, "\\x7F");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Visible(run.Errors),
              Visible(ServerLines("tarnek-server: the pipe name '" + shown +
                                  "' holds a control character, which no client could type: choose one without\n"
                                  "Try 'tarnek-server --help' for more information.\n")));
}

TEST_F(EndToEnd, FaultWritesWhatIsBufferedAndEndsWithOneLine) {
    TARNEK_SKIP_UNLESS_WINDOWS();  // Linux's fault signals are tested in FaultTest
    std::string const name = AbstractName("fault");
    std::string const log = dir_.File("requests");
    WriteWholeFile(log, "");
    ServerProcess server(RecordingEcho(name, log));
    ASSERT_TRUE(server.Ready());
    // Input from a pipe this test keeps open, so that the client waits for
    // its next command when the fault comes; output to a file, so that the
    // transcript is still in the client's buffer then.
    std::array<int, 2> input{-1, -1};
    ASSERT_EQ(::pipe(input.data()), 0);
    std::string const trigger = dir_.File("fault-now");
    ChildOptions options = ClientOptions({}, "");
    options.Arguments = WindowsCommandLine("\"" + WindowsClientPath() + "\" " + name, trigger);
    options.Input = InputKind::Descriptor;
    options.InputDescriptor = input[0];
    options.Output = OutputKind::File;
    options.OutputPath = dir_.File("transcript");
    ChildProcess client(options);
    ::close(input[0]);
    ASSERT_TRUE(client.Running());
    ASSERT_EQ(::write(input[1], "hello\r\n", 7), 7);

    // The request has gone out once the server's program has recorded it;
    // the reply follows at once, and the next prompt with it.
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while (ReadWholeFile(log).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    WriteWholeFile(trigger, "");
    Outcome const faulted = client.Wait();
    ::close(input[1]);

    EXPECT_TRUE(faulted.Exited);
    EXPECT_EQ(faulted.ExitCode, 0xC0000005 & 0xFF) << "the exception's code, as far as an exit status holds it";
    EXPECT_EQ(Visible(faulted.Errors), Visible("tarnek: access violation, stopped\r\n"));
    EXPECT_EQ(Visible(ReadWholeFile(options.OutputPath)), Visible(Answered("hello") + std::string(Prompt)));
}

TEST_F(EndToEnd, ProgramsStillRunningEndWithTheServer) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("stopped-with-program");
    std::string const asking = AbstractName("stopped-alive");
    std::string const log = dir_.File("pid");
    WriteWholeFile(log, "");
    ServerProcess checker(ExecTestProgram(asking, {"alive"}));
    ASSERT_TRUE(checker.Ready());
    std::optional<ServerProcess> server(std::in_place, std::vector<std::string>{"--timeout", "60", name, "--exec",
                                                                                 TestProgramPath(), "pid-then-sleep",
                                                                                 WindowsPath(log)});
    ASSERT_TRUE(server->Ready());
    ChildOptions options = ClientOptions({name}, "wait\r\nquit\r\n");
    ChildProcess client(options);
    ASSERT_TRUE(client.Running());

    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    std::string id;
    while ((id = ReadWholeFile(log)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(id.empty()) << "the program never ran";
    ExpectRun(RunClient({asking}, id + "\r\n"), Answered("alive") + std::string(Prompt), 0);

    server.reset();
    ExpectRun(client.Wait(), AnsweredAll({std::string(BrokenPipe), std::string(BrokenPipe)}), 0);
    ExpectRun(RunClient({asking}, id + "\r\n"), Answered("gone") + std::string(Prompt), 0);
}

TEST_F(EndToEnd, NameTakenByAnotherProgramIsRefused) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    // Someone else's pipe with room for any number of instances: the
    // server's first instance could join it, and must not serve there.
    std::string const name = AbstractName("taken-by-other");
    ChildProcess owner(HeldTestProgram("own \\\\." + name));
    ASSERT_TRUE(owner.Running());
    ASSERT_EQ(owner.ReadOutputUntil("\n"), "owned\n");

    ChildOptions options;
    options.Arguments = ServerCommand({name});
    Outcome const refused = RunChild(options);
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Output, "");
    EXPECT_EQ(refused.Errors, "tarnek-server: unable to bind " + name + ": address in use\r\n");
    owner.CloseInput();
    EXPECT_EQ(owner.Wait().ExitCode, 0);
}

// A byte-mode pipe, of the kind many Windows services create, served by the
// test program: it reads up to an LF and answers "got " and the line. Such a
// pipe fails CallNamedPipeA; the client opens it, writes the request and
// reads until the server disconnects.
class BytePipe {
public:
    BytePipe(std::string const& name, int clients, std::size_t size, bool hold = false) {
        ChildOptions options;
        options.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" " + (hold ? "bytepipe-hold" : "bytepipe") +
                                               " \\\\." + name +
                                               (hold ? "" : " " + std::to_string(clients) + " " + std::to_string(size)));
        server_ = std::make_unique<ChildProcess>(options);
        ready_ = server_->Running() && server_->ReadOutputUntil("\n") == "serving\n";
    }
    bool Ready() const { return ready_; }
    Outcome Wait() { return server_->Wait(); }

private:
    std::unique_ptr<ChildProcess> server_;
    bool ready_ = false;
};

TEST_F(EndToEnd, BytePipeAnswersALineEndedRequestUntilItDisconnects) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("byte-mode");
    BytePipe server(name, 4, 0);
    ASSERT_TRUE(server.Ready());
    ExpectRun(RunClient({"-e", "crlf", "-c", "hello", name}, ""), "got hello\r\n\r\n", 0);
    ExpectRun(RunClient({"--request-end", "lf", "--raw", "-c", "hello", name}, ""), "got hello\n", 0);
    ExpectRun(RunClient({"-e", "lf", name}, "one\r\nquit\r\n"), AnsweredAll({"got one\n", "got quit\n"}), 0);
    EXPECT_EQ(server.Wait().ExitCode, 0);
}

TEST_F(EndToEnd, BytePipeReplyUpToTheLimitAndOneByteOver) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("byte-mode-large");
    BytePipe server(name, 2, 100000);
    ASSERT_TRUE(server.Ready());
    Outcome const whole = RunClient({"-e", "lf", "-m", "100000", "--raw", "-c", "big", name}, "");
    EXPECT_EQ(whole.ExitCode, 0) << whole.Errors;
    EXPECT_EQ(whole.Output.size(), 100000u);
    EXPECT_TRUE(whole.Output == "got big\n" + std::string(100000 - 8, '.')) << "not the reply sent";
    // What fits is written, as far as it came.
    Outcome const over = RunClient({"-e", "lf", "-m", "99999", "--raw", "-c", "big", name}, "");
    EXPECT_EQ(over.ExitCode, 3);
    EXPECT_TRUE(over.Output == "got big\n" + std::string(99999 - 8, '.')) << over.Output.size();
    EXPECT_EQ(over.Errors, "tarnek: " + name +
                               ": the reply is longer than --max-reply allows (99999 bytes): 100000 bytes came so far; "
                               "the first 99999 are written (result 234)\r\n");
    EXPECT_EQ(server.Wait().ExitCode, 0);
}

// A byte-mode service that never ends its reply: --reply-timeout bounds the
// wait, and --explain tells what came.
TEST_F(EndToEnd, BytePipeThatNeverEndsItsReplyTimesOut) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("byte-mode-hold");
    BytePipe server(name, 1, 0, true);
    ASSERT_TRUE(server.Ready());
    Outcome const run = RunClient({"-e", "lf", "-t", "0.5", "-c", "hello", name}, "");
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "tarnek: " + name +
                              ": the reply did not end in time: 7 bytes came, and the server did not close its end, "
                              "which ends a reply here (result 121)\r\n");
}

// The same service, framed: the reply ends at its frame, or after the idle
// time, with the pipe still connected; a frame that never comes is bounded
// by -t, and what came is written before the reason. Each run meets a
// server of its own, since the server serves one client and holds it.
TEST_F(EndToEnd, BytePipeFramedReplyEndsWithoutTheDisconnect) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    struct Case {
        std::vector<std::string> Options;
        std::string Output;
        int ExitCode;
    };
    int index = 0;
    for (Case const& c : std::vector<Case>{
             {{"--reply-idle", "300"}, "partial\r\n", 0},
             {{"--reply-end", "ti", "--raw"}, "parti", 0},
             {{"--reply-end", "lf", "-t", "0.5", "--raw"}, "partial", 3}}) {
        std::string const name = AbstractName("byte-mode-framed-" + std::to_string(index++));
        BytePipe server(name, 1, 0, true);
        ASSERT_TRUE(server.Ready());
        std::vector<std::string> arguments{"-e", "lf"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        arguments.insert(arguments.end(), {"-c", "hello", name});
        Outcome const run = RunClient(arguments, "");
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Options[0] << ": " << run.Errors;
        EXPECT_EQ(run.Output, c.Output) << c.Options[0];
        if (c.ExitCode == 3) {
            EXPECT_EQ(run.Errors, "tarnek: " + name +
                                      ": the reply did not end in time: 7 bytes came, and the end the --reply options "
                                      "name did not come; they are written (result 121)\r\n");
        }
    }
    // Windows' C run-time has no pattern library: refused, nothing sent.
    Outcome const pattern = RunClient({"--reply-until", "^x", "-c", "hello", AbstractName("byte-mode-never")}, "");
    EXPECT_EQ(pattern.ExitCode, 2);
    EXPECT_TRUE(pattern.Errors.starts_with(
        "tarnek: --reply-until is not available: this system has no regular-expression library\r\n"))
        << pattern.Errors;
}

// A message-mode pipe keeps CallNamedPipeA, also with a larger limit; a
// reply timeout opens it and reads the message with overlapped reads.
TEST_F(EndToEnd, MessagePipeWithTheServiceOptions) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("message-options");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    ExpectRun(RunClient({"-m", "64K", "-c", "hello", name}, ""), "hello\r\n", 0);
    ExpectRun(RunClient({"-t", "5", "-e", "crlf", "--raw", "-c", "hello", name}, ""), "hello\r\n", 0);
    ExpectRun(RunClient({"-t", "5", name}, "one\r\nquit\r\n"), AnsweredAll({"one", "quit"}), 0);
}

// A pipe served by the test program's "serve" mode (Windows only): message
// or byte mode, answering each request with `size` bytes of ReplyPattern,
// in the ways `ways` names (tests/windows/TestProgram.cpp).
class PatternPipe {
public:
    PatternPipe(std::string const& name, bool message, int clients, std::size_t size, std::string const& ways = {}) {
        ChildOptions options;
        options.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" serve " + (message ? "message" : "byte") +
                                               " \\\\." + name + " " + std::to_string(clients) + " " +
                                               std::to_string(size) + (ways.empty() ? "" : " " + ways));
        server_ = std::make_unique<ChildProcess>(options);
        ready_ = server_->Running() && server_->ReadOutputUntil("\n") == "serving\n";
    }
    bool Ready() const { return ready_; }
    Outcome Wait() { return server_->Wait(); }

    // Until the pipe has an instance free for the next client: a server of
    // one instance at a time makes its next one a moment after the last
    // client has gone, and a client that comes in between finds no pipe.
    static bool Await(std::string const& name) {
        ChildOptions options;
        options.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" await \\\\." + name);
        return RunChild(options).ExitCode == 0;
    }

private:
    std::unique_ptr<ChildProcess> server_;
    bool ready_ = false;
};

// Where two byte strings first differ, for a failure message about replies
// too long to show.
std::string FirstDifference(std::string_view got, std::string_view expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return std::to_string(got.size()) + " bytes came, " + std::to_string(expected.size()) +
           " were sent; they differ from byte " + std::to_string(at) + " on";
}

// The client's arguments for one raw command "x" to a PatternPipe of that
// mode, with the limit `maxReply` and, if asked, a reply timeout (a byte-mode
// service reads up to a line end).
std::vector<std::string> PatternClientArguments(std::string const& name, bool message, std::string const& maxReply,
                                                bool timeout) {
    std::vector<std::string> arguments{"--raw", "-m", maxReply};
    if (timeout)
        arguments.insert(arguments.end(), {"-t", "20"});
    if (!message)
        arguments.insert(arguments.end(), {"-e", "lf"});
    arguments.insert(arguments.end(), {"-c", "x", name});
    return arguments;
}

// Every path of the exchange returns every byte of the reply: a message or
// byte-mode pipe, CallNamedPipeA or the pipe opened (byte mode, or a reply
// timeout), a reply written after the request was read or before.
using WholeReplyCase = std::tuple<bool, std::size_t, bool, bool>;  // message, size, before, timeout

class WholeReply : public EndToEnd, public ::testing::WithParamInterface<WholeReplyCase> {};

TEST_P(WholeReply, ComesBackByteForByte) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    auto const [message, size, before, timeout] = GetParam();
    std::string const name = AbstractName("whole-reply");
    PatternPipe server(name, message, 1, size, before ? "before" : "");
    ASSERT_TRUE(server.Ready());
    ChildOptions options = ClientOptions(PatternClientArguments(name, message, "16M", timeout), "");
    options.WatchdogLimit = std::chrono::seconds(60);
    Outcome const run = RunChild(options);
    EXPECT_TRUE(run.Exited && !run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Errors), "");
    std::string const sent = ReplyPattern(size);
    EXPECT_TRUE(run.Output == sent) << FirstDifference(run.Output, sent);
    EXPECT_EQ(server.Wait().ExitCode, 0) << "the server never had the request";
}

std::string WholeReplyCaseName(::testing::TestParamInfo<WholeReplyCase> const& info) {
    auto const [message, size, before, timeout] = info.param;
    return std::string(message ? "Message" : "Bytes") + std::to_string(size) + (before ? "WrittenBeforeTheRequest" : "") +
           (timeout ? "UnderTimeout" : "");
}

INSTANTIATE_TEST_SUITE_P(Paths, WholeReply,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(256, 65536, 5000000),
                                            ::testing::Bool(), ::testing::Bool()),
                         WholeReplyCaseName);

// A byte-mode service that closes without a word: the empty line is
// written, the run stops with exit 3, and the hint's -e value, pasted into
// cmd, sends the request end it names.
TEST_F(EndToEnd, SilentCloseHintPastesIntoCmd) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("silent-close");
    PatternPipe server(name, false, 1, 0, "refuse");
    ASSERT_TRUE(server.Ready());
    Outcome const run = RunClient({"-e", "lf", "-c", "x", name}, "");
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(Visible(run.Output), Visible("\r\n"));
    std::string const start = "tarnek: " + name +
                              ": the server closed the connection without a reply; the request may be incomplete "
                              "for its protocol (HTTP, for one, ends a request with an empty line: -e ";
    ASSERT_TRUE(run.Errors.starts_with(start) && run.Errors.ends_with(")\r\n")) << Visible(run.Errors);
    std::string const value = run.Errors.substr(start.size(), run.Errors.size() - start.size() - 3);
    EXPECT_EQ(value, "\"\\r\\n\\r\\n\"");
    EXPECT_EQ(server.Wait().ExitCode, 0);

    std::string const recorded = AbstractName("silent-close-pasted");
    std::string const log = dir_.File("requests");
    ServerProcess recorder(RecordingEcho(recorded, log));
    ASSERT_TRUE(recorder.Ready());
    ExpectRun(RunClientCommandLine("cmd /c " + WindowsClientPath() + " -e " + value + " --raw -c x " + recorded, ""),
              "x\r\n\r\n", 0);
    EXPECT_EQ(Shown(RecordedRequests(log)), Shown({"x\r\n\r\n"}));
}

// A reply one byte over -m is kept alike on every path of a mode: of a
// message nothing (CallNamedPipeA keeps none of it, nor may the opened
// path), of a byte stream the bytes that fit, as head -c would.
TEST_F(EndToEnd, ReplyOverTheLimitIsKeptAsItsModeKeepsIt) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const over = "the reply is longer than --max-reply allows (299 bytes): 300 bytes came so far";
    for (bool const message : {true, false}) {
        for (bool const timeout : {false, true}) {
            SCOPED_TRACE(std::string(message ? "message" : "byte") + (timeout ? " mode, -t" : " mode"));
            std::string const name = AbstractName("over-the-limit");
            PatternPipe server(name, message, 1, 300);
            ASSERT_TRUE(server.Ready());
            Outcome const run = RunClient(PatternClientArguments(name, message, "299", timeout), "");
            EXPECT_EQ(run.ExitCode, 3);
            std::string const kept = message ? "" : ReplyPattern(299);
            EXPECT_TRUE(run.Output == kept) << FirstDifference(run.Output, kept);
            EXPECT_EQ(Visible(run.Errors),
                      Visible("tarnek: " + name + ": " + over + (message ? "" : "; the first 299 are written") +
                              " (result 234)\r\n"));
            EXPECT_EQ(server.Wait().ExitCode, 0);
        }
    }
}

// A server that hangs up without a reply reads so on every path of a
// message-mode exchange: ours when its program fails, and one that
// disconnects as soon as it has the request.
TEST_F(EndToEnd, HangUpWithoutAReplyIsABrokenPipeOnEveryPath) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const ours = AbstractName("hang-up-ours");
    std::string const bare = AbstractName("hang-up-bare");
    ServerProcess server(RefusingServer(ours));
    ASSERT_TRUE(server.Ready());
    PatternPipe refusing(bare, true, 2, 0, "refuse");
    ASSERT_TRUE(refusing.Ready());
    for (std::string const& name : {ours, bare}) {
        for (std::vector<std::string> const& options : {std::vector<std::string>{}, {"-t", "5"}}) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-c", "fail", name});
            Outcome const run = RunClient(arguments, "");
            EXPECT_EQ(run.ExitCode, 3);
            EXPECT_EQ(run.Output, "");
            EXPECT_EQ(Visible(run.Errors),
                      Visible("tarnek: " + name + ": the server closed the pipe without a reply (result 109)\r\n"));
        }
    }
    EXPECT_EQ(refusing.Wait().ExitCode, 0);
    // The dialogue writes what it always wrote.
    ExpectRun(RunClient({ours}, "fail\r\nquit\r\n"), AnsweredAll({std::string(BrokenPipe), "ok"}), 0);
}

// The system's own message for an error code, shaped as the client ends its
// lines with it: without the final period and line end, the first letter in
// lower case.
std::string SystemWords(unsigned code) {
    ChildOptions options;
    options.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" system-message " + std::to_string(code));
    Outcome const said = RunChild(options);
    EXPECT_EQ(said.ExitCode, 0) << "the system has no message for " << code;
    std::string words = said.Output;
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' || words.back() == ' '))
        words.pop_back();
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

// What the client has no words of its own for is said in the system's words,
// with the number; a name that opens a file is refused before anything is
// written to it, with or without a reply timeout.
TEST_F(EndToEnd, OtherFailuresAreSaidInTheSystemsWords) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const file = dir_.File("not-a-pipe");
    WriteWholeFile(file, "untouched");
    struct Failure {
        std::string Name;
        unsigned Result;
    };
    for (Failure const& failure : {Failure{"/pipe/echo", 3}, Failure{WindowsPath(file), 6}}) {
        std::string const words = SystemWords(failure.Result);
        ASSERT_FALSE(words.empty());
        for (std::vector<std::string> const& options : {std::vector<std::string>{}, {"-t", "5"}}) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-c", "hello", failure.Name});
            Outcome const run = RunClient(arguments, "");
            EXPECT_EQ(run.ExitCode, 3);
            EXPECT_EQ(Visible(run.Errors), Visible("tarnek: " + failure.Name + ": " + words + " (result " +
                                                   std::to_string(failure.Result) + ")\r\n"));
        }
    }
    EXPECT_EQ(ReadWholeFile(file), "untouched");
}

// A byte-mode server that makes its next instance only once it has served
// the last one (the simplest server there is): the client's own first try
// takes the only instance, and the exchange waits for it to come back; so
// does every later exchange of the run, with or without a reply timeout.
TEST_F(EndToEnd, ByteModeServerOfOneInstanceAtATimeIsReached) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("one-at-a-time");
    PatternPipe server(name, false, 5, 300, "one");
    ASSERT_TRUE(server.Ready());
    std::string const reply = ReplyPattern(300);
    ExpectRun(RunClient({"-e", "lf", "-m", "64K", "--raw", "-c", "a", "-c", "b", name}, ""), reply + reply, 0);
    ASSERT_TRUE(PatternPipe::Await(name));
    ExpectRun(RunClient({"-e", "lf", "-m", "64K", "--raw", "-t", "5", "-c", "a", "-c", "b", name}, ""), reply + reply,
              0);
    ASSERT_TRUE(PatternPipe::Await(name));
    ExpectRun(RunClient({"-e", "lf", "-m", "64K", "--raw", "-c", "a", name}, ""), reply, 0);
    EXPECT_EQ(server.Wait().ExitCode, 0);
}

// The lines of the server's standard error that begin with `start`, each
// without its line end (LF, or CR LF on Windows).
std::vector<std::string> LinesStarting(std::string_view errors, std::string_view start) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = errors.find('\n', at)) != std::string_view::npos; at = end + 1)
        if (errors.substr(at, end - at).starts_with(start)) {
            std::string_view line = errors.substr(at, end - at);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            lines.emplace_back(line);
        }
    return lines;
}

// tarnek-server with its standard error in the file `log`, where each line
// is as soon as the server has written it (Windows only).
class LoggedServer {
public:
    LoggedServer(std::vector<std::string> const& arguments, std::string const& log) : log_(log) {
        UniqueFd const errors(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ChildOptions options;
        options.Arguments = ServerCommand(arguments);
        options.Errors = ErrorKind::Descriptor;
        options.ErrorDescriptor = errors.Get();
        server_ = std::make_unique<ChildProcess>(options);
        ready_ = server_->Running() && server_->ReadOutputUntil("\n").starts_with("tarnek-server: listening on ");
    }
    bool Ready() const { return ready_; }
    std::string Errors() const { return ReadWholeFile(log_); }

private:
    std::string log_;
    std::unique_ptr<ChildProcess> server_;
    bool ready_ = false;
};

// The server writes one line for each exchange it ends without a reply,
// and why; the client's exchange fails as every hang-up does.
TEST_F(EndToEnd, ServerSaysWhyItEndedAnExchangeWithoutAReply) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const refusing = AbstractName("no-reply-refuse");
    std::string const sleeping = AbstractName("no-reply-sleep");
    std::string const sized = AbstractName("no-reply-size");
    LoggedServer refuser(RefusingServer(refusing), dir_.File("refuser"));
    std::vector<std::string> slow = ExecTestProgram(sleeping, {"sleep"});
    slow.insert(slow.begin(), {"--timeout", "1"});
    LoggedServer sleeper(slow, dir_.File("sleeper"));
    LoggedServer sizer(ExecTestProgram(sized, {"reply-size"}), dir_.File("sizer"));
    ASSERT_TRUE(refuser.Ready() && sleeper.Ready() && sizer.Ready());

    std::string const hungUp = "the server closed the pipe without a reply (result 109)\r\n";
    EXPECT_EQ(RunClient({"-c", "fail", refusing}, "").Errors, "tarnek: " + refusing + ": " + hungUp);
    EXPECT_EQ(RunClient({"-c", "ok", refusing}, "").Output, "ok\r\n");
    EXPECT_EQ(RunClient({"-c", "wait", sleeping}, "").Errors, "tarnek: " + sleeping + ": " + hungUp);
    EXPECT_EQ(RunClient({"-c", "65537", sized}, "").Errors, "tarnek: " + sized + ": " + hungUp);
    Outcome const largest = RunClient({"-m", "64K", "--raw", "-c", "65536", sized}, "");
    EXPECT_TRUE(largest.Output == ReplyPattern(65536)) << FirstDifference(largest.Output, ReplyPattern(65536));

    std::string const program = TestProgramPath();
    std::string const ended = "tarnek-server: ended an exchange on ";
    EXPECT_EQ(Visible(refuser.Errors()),
              Visible(ServerLines(ended + refusing + " without a reply: " + program + " exited with code 1\n")));
    EXPECT_EQ(Visible(sleeper.Errors()),
              Visible(ServerLines(ended + sleeping + " without a reply: " + program + " did not end within 1 s\n")));
    EXPECT_EQ(Visible(sizer.Errors()),
              Visible(ServerLines(ended + sized + " without a reply: " + program + " wrote more than 65536 bytes\n")));
}

// A flood of such exchanges writes at most ten lines a second, and counts
// the ones left out in a line of their own before the next.
TEST_F(EndToEnd, ServerLinesAboutExchangesWithoutAReplyAreLimited) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("no-reply-flood");
    LoggedServer server({name}, dir_.File("server"));
    ASSERT_TRUE(server.Ready());
    ChildOptions flood;
    flood.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" flood 30 \\\\." + name + " 70000");
    ASSERT_EQ(RunChild(flood).Output, "flooded 30\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    flood.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" flood 1 \\\\." + name + " 70000");
    ASSERT_EQ(RunChild(flood).Output, "flooded 1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::string const errors = server.Errors();
    std::string const tooLarge = "tarnek-server: ended an exchange on " + name +
                                 " without a reply: the request is larger than 65536 bytes";
    std::vector<std::string> const written = LinesStarting(errors, "tarnek-server: ended");
    std::vector<std::string> const counted = LinesStarting(errors, "tarnek-server: ");
    ASSERT_GE(counted.size(), 12u) << Visible(errors);
    for (std::string const& line : written)
        EXPECT_EQ(line, tooLarge);
    // Ten lines, then the count of those left out, then the next line.
    std::size_t leftOut = 0;
    std::string const& count = counted[10];
    std::string const countEnd = " more exchanges ended without a reply not shown (at most 10 a second are)";
    ASSERT_TRUE(count.ends_with(countEnd)) << Visible(errors);
    leftOut = std::stoul(count.substr(15, count.size() - 15 - countEnd.size()));
    EXPECT_EQ(written.size() + leftOut, 31u) << Visible(errors);
    EXPECT_EQ(counted.size(), written.size() + 1) << Visible(errors);
}

// A byte-mode service that sends without end is stopped by --max-reply, or
// by --reply-timeout when the limit is far, whichever comes first.
TEST_F(EndToEnd, ByteModeServerSendingWithoutEndIsBounded) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("endless");
    PatternPipe server(name, false, 3, 65536, "endless");
    ASSERT_TRUE(server.Ready());
    std::string const overLimit = "tarnek: " + name +
                                  ": the reply is longer than --max-reply allows (1048576 bytes): 1048577 bytes came "
                                  "so far; the first 1048576 are written (result 234)\r\n";
    // A one-shot command writes what fits: the pattern, again and again.
    std::string fits;
    while (fits.size() < 1048576)
        fits += ReplyPattern(65536);
    for (std::vector<std::string> const& options : {std::vector<std::string>{}, {"-t", "10"}}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-e", "lf", "-m", "1M", "--raw", "-c", "x", name});
        Outcome const run = RunClient(arguments, "");
        EXPECT_EQ(run.ExitCode, 3);
        EXPECT_TRUE(run.Output == fits) << FirstDifference(run.Output, fits);
        EXPECT_EQ(Visible(run.Errors), Visible(overLimit));
    }
    auto const started = std::chrono::steady_clock::now();
    Outcome const timed = RunClient({"-e", "lf", "-m", "1024M", "--raw", "-t", "1", "-c", "x", name}, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(timed.ExitCode, 3);
    // What came before the timeout is written, every byte the reason counts.
    std::string const came = "tarnek: " + name + ": the reply did not end in time: ";
    std::string const notClosed =
        " bytes came, and the server did not close its end, which ends a reply here; they are written (result 121)\r\n";
    ASSERT_TRUE(timed.Errors.starts_with(came) && timed.Errors.ends_with(notClosed)) << Visible(timed.Errors);
    std::string const count = timed.Errors.substr(came.size(), timed.Errors.size() - came.size() - notClosed.size());
    EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << Visible(count);
    EXPECT_EQ(std::to_string(timed.Output.size()), count);
    EXPECT_TRUE(timed.Output.starts_with(fits.substr(0, std::min(fits.size(), timed.Output.size()))))
        << FirstDifference(timed.Output, fits);
}

// The pipe behind a name may change its kind within a run: a byte-mode
// server gives way to a message-mode one and back, and each is spoken to
// in its own way.
TEST_F(EndToEnd, PipeThatChangesModeWithinARunIsSpokenToInItsOwnMode) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("changing");
    for (std::vector<std::string> const& options : {std::vector<std::string>{}, {"-t", "5"}}) {
        ChildOptions session = ClientOptions(options, "");
        session.Arguments = ClientCommand([&] {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-e", "lf", "-m", "64K", "--raw", name});
            return arguments;
        }());
        session.Input = InputKind::Pipe;
        std::string const bytes = ReplyPattern(300);
        std::string transcript = std::string(Prompt);
        {
            PatternPipe byteMode(name, false, 1, 300);
            ASSERT_TRUE(byteMode.Ready());
            ChildProcess client(session);
            ASSERT_EQ(client.ReadOutputUntil(transcript), transcript);
            ASSERT_TRUE(client.WriteInput("one\r\n"));
            transcript += bytes + std::string(Prompt);
            ASSERT_EQ(client.ReadOutputUntil(transcript), transcript);
            EXPECT_EQ(byteMode.Wait().ExitCode, 0);
            {
                ServerProcess messageMode({name});
                ASSERT_TRUE(messageMode.Ready());
                ASSERT_TRUE(client.WriteInput("two\r\n"));
                transcript += "two\n" + std::string(Prompt);
                ASSERT_EQ(client.ReadOutputUntil(transcript), transcript);
            }
            PatternPipe byteModeAgain(name, false, 1, 300);
            ASSERT_TRUE(byteModeAgain.Ready());
            ASSERT_TRUE(client.WriteInput("three\r\n"));
            transcript += bytes + std::string(Prompt);
            client.CloseInput();
            ExpectRun(client.Wait(), transcript, 0);
            EXPECT_EQ(byteModeAgain.Wait().ExitCode, 0);
        }
    }
}

// A byte-mode reply that comes in pieces, with a write of nothing and a
// pause between them, is still every byte until the server disconnects.
TEST_F(EndToEnd, ByteModeReplyInPiecesComesWhole) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("pieces");
    PatternPipe server(name, false, 2, 1000, "pieces");
    ASSERT_TRUE(server.Ready());
    ExpectRun(RunClient({"-e", "lf", "-m", "64K", "--raw", "-c", "x", name}, ""), ReplyPattern(1000), 0);
    ExpectRun(RunClient({"-e", "lf", "-m", "64K", "--raw", "-t", "5", "-c", "x", name}, ""), ReplyPattern(1000), 0);
    EXPECT_EQ(server.Wait().ExitCode, 0);
}

}  // namespace
}  // namespace tarnek::test
