// The real tarnek against the real tarnek-server: every run checks the
// client's standard output byte for byte, that its standard error stays
// empty, and its exit code.

#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarnek::test {
namespace {

using namespace std::string_literals;

// Builds the options for one client run, which the caller may still change before starting it:
// tests override `Input`, `Output`, `WorkingDirectory` or a limit. The client's path goes in
// front, so `arguments` holds just the words after the program name. The input is copied by
// length, so a NUL inside it reaches the client like any other byte.
ChildOptions ClientOptions(std::vector<std::string> const& arguments, std::string_view input) {
    ChildOptions options;
    options.Arguments.push_back(TARNEK_CLIENT_PATH);
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
    options.Input = InputKind::Bytes;
    options.InputBytes = std::string(input);
    return options;
}

// For runs that need nothing beyond arguments and input. A test that redirects output, sets a
// limit or changes the folder takes `ClientOptions`, edits the result and calls `RunChild` itself.
Outcome RunClient(std::vector<std::string> const& arguments, std::string_view input) {
    return RunChild(ClientOptions(arguments, input));
}

// Checks a finished run in full. These are EXPECT checks, so one failure does not hide the others:
// a hung client still shows the output it got to. Both sides go through `Visible`, so `output`
// must be given as raw bytes. When standard output was sent to a file, callers pass "" here and
// compare the file separately.
void ExpectRun(Outcome const& run, std::string_view output, int exitCode) {
    EXPECT_FALSE(run.TimedOut) << "the client hung";
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, exitCode);
    EXPECT_EQ(Visible(run.Output), Visible(output));
    EXPECT_EQ(Visible(run.Errors), "");
}

// Server arguments that run `script` under sh for each request, with the
// request on its input; `scriptArguments` become $1, $2 ...
std::vector<std::string> ExecScript(std::string const& name, std::string const& script,
                                    std::vector<std::string> const& scriptArguments = {}) {
    // The last "sh" fills the script's $0. Without it the first of `scriptArguments` would become
    // $0, and "$1" in the script would be empty.
    std::vector<std::string> arguments{name, "--exec", "/bin/sh", "-c", script, "sh"};
    arguments.insert(arguments.end(), scriptArguments.begin(), scriptArguments.end());
    return arguments;
}

// Echoes each request and appends it, then a NUL, to the file $1. A request
// never holds a NUL, so the log splits back into the requests exactly.
constexpr char const* RecordingEcho = R"(tee -a "$1" && printf '\0' >> "$1")";

// Splits the log that `RecordingEcho` writes back into requests, each ended by a NUL. For
// "one\0quit\0" the first NUL is at 3, giving "one" and `start` 4; the next is at 8, giving "quit"
// and `start` 9, the size of the log. An empty request is a lone NUL and comes back as "", while
// an empty log gives no requests at all.
std::vector<std::string> RecordedRequests(std::string const& logPath) {
    std::vector<std::string> requests;
    std::string const log = ReadWholeFile(logPath);
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1)
        requests.push_back(log.substr(start, end - start));
    // After the last NUL `start` must be exactly the end of the log. Bytes beyond it mean that a
    // request was logged without its closing NUL.
    EXPECT_EQ(start, log.size()) << "an unfinished record in the log";
    return requests;
}

// Makes request lists printable before they are compared, so that a failure shows control bytes.
// Both the expected and the recorded list must pass through it.
std::vector<std::string> Shown(std::vector<std::string> const& requests) {
    std::vector<std::string> shown;
    for (std::string const& r : requests)
        shown.push_back(Visible(r));
    return shown;
}

// GoogleTest builds a new fixture object for each test, so each has a `dir_` of its own, and
// sockets, logs and transcripts of different tests do not meet there.
class EndToEnd : public ::testing::Test {
protected:
    TempDirectory dir_;
};

// ---------------------------------------------------------------------------
// A whole session

TEST_F(EndToEnd, SessionEndingInQuitGivesExactTranscript) {
    std::string const name = AbstractName("session");
    ServerProcess server({name});
    // An ASSERT, unlike an EXPECT, leaves the test here. Going on without a server would only add
    // broken-pipe mismatches that hide the real cause.
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunClient({name}, "hello there\r\n\r\n \tkept\t blanks \r\nquit\r\nnever read\r\n");

    // Each `Answered` begins with the prompt its command was typed at. Nothing follows the last
    // one: after "quit" the client neither prompts again nor looks at "never read". A session
    // whose input runs out instead ends with one more bare `Prompt`.
    ExpectRun(run, Answered("hello there") + Answered("") + Answered(" \tkept\t blanks ") + Answered("quit"), 0);
}

// Talks to the client step by step, reading before it writes. A client that held its prompt back
// until input came, or until a buffer filled, would fail at the first read.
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
    // The expected text covers the output from its very start: the prompt already read above is
    // the one that opens `Answered("first")`. The `Prompt` at the end shows that the client is
    // ready for the next command before it is sent.
    std::string const afterFirst = Answered("first") + std::string(Prompt);
    EXPECT_EQ(Visible(client.ReadOutputUntil(afterFirst)), Visible(afterFirst));
    ASSERT_TRUE(client.WriteInput("quit\r\n"));

    ExpectRun(client.Wait(), Answered("first") + Answered("quit"), 0);
}

// The same session into a regular file (written in pieces) and into a pipe
// (written at each prompt and line end) must end up the same, whole.
struct OutputCase {
    // `Name` becomes part of the test's name, `Input` is the last line added to the common
    // session, and `EndsAtQuit` selects the ending expected for it.
    char const* Name;
    char const* Input;
    bool EndsAtQuit;
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the type's own
// namespace. Without it a failing test would show its parameter as a dump of raw bytes.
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
    // With 18 bytes of prompt and line end around each text, the ten 36-byte commands and the two
    // of 37 bytes give 10 * 54 + 2 * 55 = 650 bytes. The "quit" case adds 22 for 672, which is
    // five pieces of 128 and a tail of 32, so both the whole pieces and the final flush are
    // exercised.
    for (int i = 0; i < 12; ++i) {
        std::string const line = "command number " + std::to_string(i) + " of a longer session";
        input += line + "\r\n";
        expected += Answered(line);
    }
    input += GetParam().Input;
    // When the input runs out after "last", the client has already prompted for another command,
    // so that prompt belongs to the transcript.
    expected += GetParam().EndsAtQuit ? Answered("quit") : Answered("last") + std::string(Prompt);

    Outcome const toPipe = RunClient({name}, input);
    ExpectRun(toPipe, expected, 0);

    ChildOptions options = ClientOptions({name}, input);
    options.Output = OutputKind::File;
    options.OutputPath = dir_.File("transcript");
    Outcome const toFile = RunChild(options);
    // The client's standard output went to the file, so nothing may arrive on the captured side;
    // the transcript itself is checked on the next line.
    ExpectRun(toFile, "", 0);
    EXPECT_EQ(Visible(ReadWholeFile(options.OutputPath)), Visible(expected));
}

// The lambda's result ends the test's name, so each `Name` must be unique within the suite and
// made of letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Ends, OutputTarget,
                         ::testing::Values(OutputCase{"AtQuit", "quit\r\n", true},
                                           OutputCase{"AtEndOfInput", "last\r\n", false}),
                         [](auto const& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------
// Replies

enum class SocketKind { Abstract, PacketPath, StreamPath };

// The result becomes part of test names, so it must stay plain letters. The return after the
// switch is reached only by a value that is none of the enumerators.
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

// One reply script and what the client must make of it. `Shown` holds the text between prompt and
// line end, which is the broken-pipe message where the reply is refused or never comes.
struct ReplyCase {
    char const* Name;
    char const* Script;  // run per request; its output is the reply
    std::string Shown;   // what the client writes before CR LF
    // Over a stream the reply is every byte up to the close, so a server
    // that closes without replying has given an empty reply.
    std::optional<std::string> ShownOverStream = std::nullopt;
};

void PrintTo(ReplyCase const& c, std::ostream* os) {
    *os << c.Name;
}

// Combines eight replies with three kinds of socket, 24 tests in all, because the rules for
// showing a reply are meant to be the same however it travels. The one permitted difference is
// `ShownOverStream`.
class Reply : public EndToEnd, public ::testing::WithParamInterface<std::tuple<ReplyCase, SocketKind>> {};

TEST_P(Reply, IsShownUpToItsFirstNulOrRefused) {
    auto const& [reply, kind] = GetParam();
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
    std::vector<std::string> arguments = ExecScript(name, reply.Script);
    // Options go in front of the name. Added at the end they would follow `--exec` and become
    // arguments of the script: the order wanted is "--stream", name, "--exec", "/bin/sh" and so
    // on.
    arguments.insert(arguments.begin(), options.begin(), options.end());
    ServerProcess server(arguments);
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunClient({name}, "one\r\nquit\r\n");

    // Tests whether the optional is set, not whether its text is empty: "Missing" sets it to "",
    // which is a real expectation over a stream.
    std::string const shown =
        kind == SocketKind::StreamPath && reply.ShownOverStream ? *reply.ShownOverStream : reply.Shown;
    // The scripts ignore what they are sent, so "one" and "quit" get the same reply. The session
    // still ends after the second, since it is the command that ends it, whatever became of its
    // reply.
    ExpectRun(run, Answered(shown) + Answered(shown), 0);
}

// The limit lies between 255 and 256 bytes. `printf '%0255d' 7` pads with zeros to 255 bytes, 254
// zeros and a 7, and is shown whole; one byte more is refused instead of being cut. A NUL ends the
// shown text, so 'a\r\nb\0c' appears as "a\r\nb" with its inner CR LF kept. "Missing" exits with
// 1, which makes the server close without a reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reply,
    ::testing::Combine(
        ::testing::Values(ReplyCase{"Empty", "cat > /dev/null", ""},
                          ReplyCase{"FromProgramThatReadsNothing", "exit 0", ""},
                          ReplyCase{"HoldingCrLfAndNul", R"(cat > /dev/null; printf 'a\r\nb\0c')", "a\r\nb"},
                          ReplyCase{"StartingWithNul", R"(cat > /dev/null; printf '\0abc')", ""},
                          ReplyCase{"Of255Bytes", "cat > /dev/null; printf '%0255d' 7", std::string(254, '0') + "7"},
                          ReplyCase{"Of256Bytes", "cat > /dev/null; printf '%0256d' 7", std::string(BrokenPipe)},
                          ReplyCase{"Of4000Bytes", "cat > /dev/null; printf '%04000d' 7", std::string(BrokenPipe)},
                          ReplyCase{"Missing", "cat > /dev/null; exit 1", std::string(BrokenPipe), ""}),
        ::testing::Values(SocketKind::Abstract, SocketKind::PacketPath, SocketKind::StreamPath)),
    [](auto const& p) { return std::string(std::get<0>(p.param).Name) + "Over" + KindName(std::get<1>(p.param)); });

// Without `--exec` the server answers each request with the request itself. The 255-byte line is
// the longest one that is sent uncut, so the echo takes the largest request and the largest shown
// reply through both socket types, with an empty request right after it.
TEST_F(EndToEnd, BuiltInEchoWithoutExecAnswersOverPathSockets) {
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
    // For "fail" the `test` is false, `printf` is skipped and the script ends with status 1, so no
    // reply is sent. Every other request, "quit" included, gets "ok".
    ServerProcess server(ExecScript(name, R"sh(test "$(cat)" != fail && printf 'ok')sh"));
    ASSERT_TRUE(server.Ready());

    // The failures surround a success, which shows that a broken pipe neither ends the session nor
    // spoils the exchange after it.
    Outcome const run = RunClient({name}, "fail\r\nfine\r\nfail\r\nquit\r\n");

    ExpectRun(run, AnsweredAll({std::string(BrokenPipe), "ok", std::string(BrokenPipe), "ok"}), 0);
}

// ---------------------------------------------------------------------------
// Nobody there

TEST_F(EndToEnd, UnservedPipeGivesBrokenPipeForEveryCommand) {
    WriteWholeFile(dir_.File("plain-file"), "not a socket");
    // Different ways of having no server: an abstract name nobody serves, a path that does not
    // exist, a path that is an ordinary file, a pipe on another machine, and a name of the full
    // 255 bytes. The last must still be accepted as a name; with 256 bytes the client prints its
    // usage instead.
    std::string const names[] = {AbstractName("nobody"), dir_.File("missing"), dir_.File("plain-file"),
                                 "\\\\server\\PIPE\\" + UniqueName("remote"), std::string(255, 'n')};
    for (std::string const& name : names) {
        SCOPED_TRACE(Visible(name));
        Outcome const run = RunClient({name}, "one\r\ntwo\r\nquit\r\nafter quit\r\n");
        ExpectRun(run, AnsweredAll({std::string(BrokenPipe), std::string(BrokenPipe), std::string(BrokenPipe)}), 0);
    }
}

// The client ends because of what was typed, not because a server confirmed it. If a failed send
// kept the loop going, "more" would be answered too.
TEST_F(EndToEnd, FailedQuitIsAnsweredBrokenPipeAndStillEnds) {
    Outcome const run = RunClient({AbstractName("nobody")}, "quit\r\nmore\r\n");

    ExpectRun(run, Answered(BrokenPipe), 0);
}

// The server is known to have been ready and to have ended with exit code 0 before the client
// starts. What becomes of its socket file is left open; what counts is that the client gets a
// broken pipe from that path.
TEST_F(EndToEnd, StoppedServerLeavesBrokenPipeBehind) {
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
// The command line

struct UsageCase {
    char const* Name;
    std::vector<std::string> Arguments;
};

void PrintTo(UsageCase const& c, std::ostream* os) {
    *os << c.Name;
}

class RefusedCommandLine : public EndToEnd, public ::testing::WithParamInterface<UsageCase> {};

// A refused command line is not an error message on standard error: the usage text is the whole of
// standard output and the exit code is 1. "quit" waits on the input, so a client that started a
// session by mistake would show a prompt and an answer instead.
TEST_P(RefusedCommandLine, PrintsUsageAndExits1WithoutPrompt) {
    ExpectRun(RunClient(GetParam().Arguments, "quit\r\n"), Usage, 1);
}

// Blanks, tabs and the control bytes 0x01 and 0x1F only separate words, so arguments made of them
// hold no name at all. A first word of 256 bytes or more is refused as it stands: in the last case
// the client must not fall back on "x".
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
    // Words are split inside arguments as well as between them. `name + " extra"` is one argument
    // with two words, an empty argument contributes none, and 0x01 and 0x1F separate just as a
    // blank does. Each form therefore has `name` as its first word and must reach the same server.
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
    // `"a b"` is the two words `"a` and `b"`; the first names a socket file.
    ServerProcess server({"\"a"}, dir_.Path());
    ASSERT_TRUE(server.Ready());
    ChildOptions options = ClientOptions({"\"a b\""}, "hi\r\nquit\r\n");
    // The name `"a` is a relative path, so client and server meet only if both run in the same
    // folder; the server was given `dir_.Path()` above.
    options.WorkingDirectory = dir_.Path();

    ExpectRun(RunChild(options), Answered("hi") + Answered("quit"), 0);
}

// Serves and calls one pipe name in opposite letter case, in the `\PIPE\` prefix as well as in the
// name behind it. Ignoring case, all pairings name the same pipe, so each server lives only inside
// its turn of the loop.
TEST_F(EndToEnd, LocalPipeNamesIgnoreLetterCase) {
    std::string const base = UniqueName("case-Mixed");
    auto withCase = [&](std::string_view prefix, bool upper) {
        std::string name(prefix);
        // `std::toupper` and `std::tolower` are undefined for negative values other than EOF,
        // hence the cast to `unsigned char` first. Only `base` is converted; the prefix keeps the
        // case it was written in.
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
    ServerProcess server({dir_.File("Sock")});
    ASSERT_TRUE(server.Ready());

    // The order matters little, but both calls are needed: the second proves that the server was
    // there to be found, so the first failed because of the letter case. This relies on a file
    // system that tells "Sock" from "sock".
    ExpectRun(RunClient({dir_.File("sock")}, "quit\r\n"), Answered(BrokenPipe), 0);
    ExpectRun(RunClient({dir_.File("Sock")}, "quit\r\n"), Answered("quit"), 0);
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

    // The plain "quit" after the tested line ends the session if that line did not, so the number
    // of answers tells the cases apart: "quitter" gives one, "Quit" gives two. "after" must not be
    // answered in either.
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
};

void PrintTo(LineCase const& c, std::ostream* os) {
    *os << c.Name;
}

class InputLines : public EndToEnd, public ::testing::WithParamInterface<LineCase> {};

// Checks each case from both ends: the transcript shows what came back, the log what was really
// sent. A request that was sent twice, or altered on its way and back, would show up in one of
// them.
TEST_P(InputLines, BecomeExactlyTheseRequests) {
    LineCase const& c = GetParam();
    std::string const name = AbstractName("lines");
    std::string const log = dir_.File("requests");
    // Creates the log before the server runs. With empty input the script never starts, so nothing
    // else would make the file that is read at the end.
    WriteWholeFile(log, "");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunClient({name}, c.Input);

    ExpectRun(run, AnsweredAll(c.Requests) + (c.EndsAtQuit ? "" : std::string(Prompt)), 0);
    EXPECT_EQ(Shown(RecordedRequests(log)), Shown(c.Requests));
}

// As many bytes as one line can contribute to a request; the long-line cases add to it to show
// what is dropped.
std::string const A255(255, 'a');

// CR ends a line and one LF right after it is skipped. In "one\r\r\ntwo" the second CR therefore
// ends an empty line, while in "one\r\n\ntwo" the second LF starts the next request. LF alone ends
// nothing. Of a 300-byte line the last 45 bytes are dropped, not carried over into the next
// request. 0x1A ends the input, though text before it on the line is still sent. The `s` suffix on
// the NUL case is needed: a plain literal would stop at "ab".
INSTANTIATE_TEST_SUITE_P(
    Cases, InputLines,
    ::testing::Values(
        LineCase{"LongLineKeepsFirst255Bytes", A255 + std::string(45, 'b') + "\r\nnext\r\nquit\r\n",
                 {A255, "next", "quit"}, true},
        LineCase{"LineOf256BytesLosesItsLastByte", A255 + "z\r\nnext\r\nquit\r\n", {A255, "next", "quit"}, true},
        LineCase{"LineOf255BytesIsSentWhole", std::string(254, 'c') + "d\r\nquit\r\n",
                 {std::string(254, 'c') + "d", "quit"}, true},
        LineCase{"LongLineWithoutCrAtEnd", A255 + "tail", {A255}, false},
        LineCase{"BlanksAndTabsAreKept", " \t a  b \t\r\nquit\r\n", {" \t a  b \t", "quit"}, true},
        LineCase{"EmptyLineIsAnEmptyRequest", "\r\nquit\r\n", {"", "quit"}, true},
        LineCase{"CrCrLfGivesAnExtraEmptyCommand", "one\r\r\ntwo\r\nquit\r\n", {"one", "", "two", "quit"}, true},
        LineCase{"CrAloneEndsALine", "one\rtwo\rquit\r", {"one", "two", "quit"}, true},
        LineCase{"OnlyOneLfAfterCrIsSkipped", "one\r\n\ntwo\r\nquit\r\n", {"one", "\ntwo", "quit"}, true},
        LineCase{"LfOnlyLinesRunTogether", "one\ntwo\nquit\n", {"one\ntwo\nquit\n"}, false},
        LineCase{"LfOnlyLinesBeginningWithQuitEnd", "quit\nmore\n", {"quit\nmore\n"}, true},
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
    // The long line has 256 bytes, so its final "x" is dropped and the answer expected is the 255
    // bytes alone. The session thus covers a cut line and an empty one under the stack limit,
    // which applies to the client and not to the server.
    ChildOptions options = ClientOptions({name}, "hello\r\n" + long255 + "x\r\n\r\nquit\r\n");
    options.StackLimitBytes = 16 * 1024;

    ExpectRun(RunChild(options), Answered("hello") + Answered(long255) + Answered("") + Answered("quit"), 0);
}

// Covers the path that ends before any session begins; it needs no server, as an empty argument
// list leads straight to the usage text.
TEST_F(EndToEnd, UsageRunsWithStackLimitedTo16Kb) {
    ChildOptions options = ClientOptions({}, "");
    options.StackLimitBytes = 16 * 1024;

    ExpectRun(RunChild(options), Usage, 1);
}

// A transcript that cannot be written whole is never reported as a success:
// output to a file goes out in 128-byte pieces and the rest at the end, and
// when the file may not grow enough, the run ends with exit code 1 (also
// after "quit") instead of being killed or ending with 0.
struct FileLimitCase {
    char const* Name;
    unsigned long LimitBytes;
    int Commands;  // before "quit"; each answered line is 23 bytes, quit's 22
    // How much of the transcript must have reached the file, counted from its start. What was
    // written before the failure stays there.
    std::size_t BytesInFile;
    int ExitCode;
};

void PrintTo(FileLimitCase const& c, std::ostream* os) {
    *os << c.Name;
}

class FileLimit : public ::testing::TestWithParam<FileLimitCase> {
protected:
    TempDirectory dir_;
};

TEST_P(FileLimit, OutputThatDoesNotFitEndsWithExitCode1) {
    FileLimitCase const& c = GetParam();
    std::string const name = AbstractName("file-limit");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    std::string input;
    std::vector<std::string> shown;
    for (int i = 0; i < c.Commands; ++i) {
        // Five bytes long as long as `i` has one digit, which the line length of 23 given above
        // depends on. More than ten commands would make longer lines and shift the byte counts.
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

    ExpectRun(run, "", c.ExitCode);
    EXPECT_EQ(Visible(ReadWholeFile(options.OutputPath)), Visible(transcript.substr(0, c.BytesInFile)));
}

// Four commands give 4 * 23 + 22 = 114 bytes, under the limit and written in one go at the end.
// Six give 160: with a limit of 128 the first piece just fits and the remaining 32 bytes fail
// after "quit"; with 100 the first piece itself is cut off at byte 100.
INSTANTIATE_TEST_SUITE_P(Cases, FileLimit,
                         ::testing::Values(FileLimitCase{"WholeTranscriptFits", 128, 4, 114, 0},
                                           FileLimitCase{"LastPieceFailsAfterQuit", 128, 6, 128, 1},
                                           FileLimitCase{"FirstPieceFailsPartWay", 100, 6, 100, 1}),
                         [](auto const& named) { return std::string(named.param.Name); });

struct BrokenOutputCase {
    char const* Name;
    OutputKind Output;
};

void PrintTo(BrokenOutputCase const& c, std::ostream* os) {
    *os << c.Name;
}

class BrokenOutput : public EndToEnd, public ::testing::WithParamInterface<BrokenOutputCase> {};

// The prompt is the first thing written, and it must be seen to fail before a line is sent. The
// log stays empty then, so a user who cannot see the session does not cause requests in it.
TEST_P(BrokenOutput, EndsWithExitCode1BeforeSendingAnything) {
    std::string const name = AbstractName("broken-output");
    std::string const log = dir_.File("requests");
    WriteWholeFile(log, "");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());
    ChildOptions options = ClientOptions({name}, "one\r\ntwo\r\nquit\r\n");
    options.Output = GetParam().Output;

    // A reader that has gone must be a failed write, not a SIGPIPE death.
    ExpectRun(RunChild(options), "", 1);
    EXPECT_EQ(Shown(RecordedRequests(log)), Shown({}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenOutput,
                         ::testing::Values(BrokenOutputCase{"Closed", OutputKind::Closed},
                                           BrokenOutputCase{"ReaderGone", OutputKind::ReaderGone}),
                         [](auto const& p) { return std::string(p.param.Name); });

// No server is started, since nothing is to be sent: a request made by mistake would add a
// broken-pipe answer to the output. In both cases the prompt comes before the first read, so only
// the exit code tells an empty input from an unreadable one.
TEST_F(EndToEnd, InputThatYieldsNothingEndsAfterTheFirstPrompt) {
    struct {
        char const* Name;
        InputKind Input;
        int ExitCode;  // an empty input is an end; one that cannot be read is a failure
    } const cases[] = {{"DevNull", InputKind::DevNull, 0}, {"Closed", InputKind::Closed, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        ChildOptions options = ClientOptions({AbstractName("no-input")}, "");
        options.Input = c.Input;
        ExpectRun(RunChild(options), Prompt, c.ExitCode);
    }
}

}  // namespace
}  // namespace tarnek::test
