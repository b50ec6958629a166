// The client's options, run as a user runs them: the real tarnek against
// the real tarnek-server, with standard output checked byte for byte,
// standard error line for line, and the exit code.

#include "tests/support/ChildProcess.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

// The lines that end the refusal of a bad command line: the usage line and
// where to read more.
constexpr std::string_view RefusalEnd = "Use TARNEK <pipe_name>\nTry 'tarnek --help' for more information.\n";

// Only prepares the child and starts nothing, so a caller can still change the result. Tests that
// need a working directory, an input left open or an output file with a size limit do so before
// they run it. The client's path comes first, then the caller's arguments in their order.
ChildOptions ClientOptions(std::vector<std::string> const& arguments, std::string_view input) {
    ChildOptions options;
    options.Arguments.push_back(TARNEK_CLIENT_PATH);
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
    options.Input = InputKind::Bytes;
    // Copied into the options, because the view may point at text that is gone by the time the
    // child runs. The length goes with it, so control bytes in the input survive.
    options.InputBytes = std::string(input);
    return options;
}

// A server that runs `script` under sh for each request; `arguments` become
// $1, $2 ...
std::vector<std::string> ExecScript(std::string const& name, std::string const& script,
                                    std::vector<std::string> const& arguments = {}) {
    // With sh -c the word after the script becomes $0, so the extra "sh" fills that place and the
    // first of `arguments` lands in $1. Without it a log path passed by a test would become $0,
    // and "$1" in the script would be empty.
    std::vector<std::string> all{name, "--exec", "/bin/sh", "-c", script, "sh"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// Echoes each request and logs it, then a NUL, in $1.
constexpr char const* RecordingEcho = R"(tee -a "$1" && printf '\0' >> "$1")";

// The requests in a log (none when the server never wrote it).
std::vector<std::string> RecordedRequests(std::string const& path) {
    std::vector<std::string> requests;
    // A missing log is the expected outcome where nothing may be sent, so it is told apart before
    // the file is read and gives an empty list.
    if (::access(path.c_str(), F_OK) != 0)
        return requests;
    std::string const log = ReadWholeFile(path);
    std::size_t start = 0;
    // NUL ends a request; it does not separate two. "one\0fail\0" gives "one" and "fail", and a
    // lone "\0" gives one empty request, so empty commands are counted too. Bytes after the last
    // NUL are left out, and a request that itself held a NUL would come back as two.
    for (std::size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1)
        requests.push_back(log.substr(start, end - start));
    return requests;
}

// Each request with its control bytes made visible, for a readable diff.
std::vector<std::string> VisibleEach(std::vector<std::string> const& requests) {
    std::vector<std::string> shown;
    for (std::string const& r : requests)
        shown.push_back(Visible(r));
    return shown;
}

// The usual way to run the client: the input is given in full beforehand and the call returns when
// the run is over. The checks are EXPECT, not ASSERT, because an ASSERT can only leave a function
// that returns void. After a hang or a signal the caller therefore still goes on to its own
// checks, and fails there as well.
Outcome RunTarnek(std::vector<std::string> const& arguments, std::string_view input = "") {
    Outcome run = RunChild(ClientOptions(arguments, input));
    EXPECT_FALSE(run.TimedOut) << "the client hung";
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    return run;
}

// MessageLine("X", "no reply in time", 121) gives "tarnek: X: no reply in time (result 121)" and a
// line feed. Tests that expect a reason more than once join copies of this line.
std::string MessageLine(std::string_view name, std::string_view reason, int result) {
    return "tarnek: " + std::string(name) + ": " + std::string(reason) + " (result " + std::to_string(result) + ")\n";
}

// Base of most suites here, those with parameters included, so they share the platform check and a
// directory for logs and sockets.
class Options : public ::testing::Test {
protected:
    // Stands in SetUp so that each suite derived from this class gets it ahead of its test bodies.
    // A derived class that overrides SetUp has to call this one to keep it.
    void SetUp() override {
        TARNEK_SKIP_UNLESS_LINUX("the options are tested against the Linux programs");
    }

    // GoogleTest builds a new fixture object for each test, so this object is not shared between
    // tests. It also outlives the servers, which are locals of the test bodies and still write
    // their logs in here.
    TempDirectory dir_;
};

// ---------------------------------------------------------------------------
// Help, version, and refused command lines

TEST_F(Options, HelpListsEveryOptionOnStandardOutputAndExits0) {
    // The name behind the option is served by nobody. Exit code 0 and an empty standard error show
    // that help ends the run before the name matters.
    for (char const* spelling : {"-h", "--help"}) {
        Outcome const run = RunTarnek({spelling, "ignored-name"});
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Errors, "");
        EXPECT_TRUE(run.Output.starts_with("Usage: tarnek [OPTIONS] PIPE_NAME\n")) << run.Output;
        EXPECT_EQ(run.Output.find('\r'), std::string::npos) << "help lines end in LF alone";
        // Only the first line of the help is fixed in its place; these are looked for anywhere in
        // the text, so order and layout may change freely. The list is kept by hand: a new option
        // is not checked until it is added here.
        for (char const* option : {"-c COMMAND", "-v, --explain", "--quiet", "--status", "-t, --reply-timeout SECONDS", "--lf",
                                   "-e, --request-end SEQ", "-m, --max-reply SIZE", "--raw", "-f, --request-file FILE",
                                   "--max-request SIZE",
                                   "--server-user USER", "--no-reply", "--no-edit", "--no-history", "--list [--all]", "-h, --help",
                                   "--version",
                                   "\\PIPE\\name", "Exit status:", "Examples:"})
            EXPECT_NE(run.Output.find(option), std::string::npos) << option;
    }
}

TEST_F(Options, VersionIsOneLine) {
    Outcome const run = RunTarnek({"--version"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Errors, "");
    EXPECT_TRUE(run.Output.starts_with("tarnek ")) << run.Output;
    // The first line feed must also be the last byte, which rules out both a second line and a
    // missing end. For a 10-byte output both sides are 9. With empty output both sides would be
    // npos and match, so the check of the first word above is needed too.
    EXPECT_EQ(run.Output.find('\n'), run.Output.size() - 1) << Visible(run.Output);
}

// These texts stop at "not"; each case adds the value as typed, in quotes. MaxReplyProblem + "
// '0'" ends in "not '0'".
std::string const MaxReplyProblem =
    "the largest reply is bytes from 255 to 1024M (K and M multiply by 1024), not";
std::string const MaxRequestProblem =
    "the largest request is bytes from 1 to 1024M (K and M multiply by 1024), not";
// The doubled backslashes are C++ spelling. The client prints them single, as \n, \r and so on,
// apart from \\, which stands for a backslash itself.
std::string const RequestEndProblem = "the request end is lf, crlf, nul or bytes with \\n \\r \\t \\0 \\\\ \\xHH, not";

// Arguments leaves out the pipe name, which the test appends. Problem is the bare text: the test
// puts "tarnek: " in front and the line feed and the usage lines behind.
struct RefusedCase {
    // Becomes part of the test's name through the lambda at the end of the suite, so it must be
    // unique within the suite and hold only letters, digits and underscores.
    char const* Name;
    std::vector<std::string> Arguments;
    std::string Problem;  // the first line on standard error
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct. It must stay in the same namespace as the type;
// the other parameter types below have one for the same reason.
void PrintTo(RefusedCase const& c, std::ostream* os) {
    *os << c.Name;
}

// WithParamInterface adds GetParam() without a second ::testing::Test base, which TestWithParam
// would bring in next to the one from Options.
class BadCommandLine : public Options, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing is sent: the named pipe's server logs every request it gets.
TEST_P(BadCommandLine, NamesTheProblemAndTheUsageOnStandardErrorAndExits2) {
    std::string const name = AbstractName("refused");
    std::string const log = dir_.File("log");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    // The server must be listening before the client runs. Otherwise an empty log at the end would
    // prove nothing.
    ASSERT_TRUE(server.Ready());
    std::vector<std::string> arguments = GetParam().Arguments;
    // The name goes last, so the arguments under test stand in front of it, and an option that
    // needs a value has to bring its own in the case.
    arguments.push_back(name);

    // Two complete commands wait on standard input. A client that went on in spite of the bad
    // option would have something to send, and the log would show it.
    Outcome const run = RunTarnek(arguments, "sent\r\nquit\r\n");

    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(Visible(run.Output), "");
    // Compared whole, so an additional line on standard error fails as well. For "-t 0" the first
    // line is "tarnek: the reply timeout is seconds from 0.001 to 86400, not '0'", and the two
    // lines of RefusalEnd follow.
    EXPECT_EQ(Visible(run.Errors), Visible("tarnek: " + GetParam().Problem + "\n" + std::string(RefusalEnd)));
    EXPECT_TRUE(RecordedRequests(log).empty()) << "a request was sent";
}

// Bytes in an unknown option are shown by what they are. In C1AndInvalidBytesInUnknownOption a
// lone 9B and the pair C2 9B, a C1 control in UTF-8, come out as \x escapes; so does E9, which
// starts no valid sequence there, while C3 A9 is a printable letter and passes unchanged. Literals
// such as "\x7f" "b" are split because a C++ hex escape takes in all the hex digits that follow.
// Limits are tried just outside the range: 254 and 1025M for replies, 256 bytes for a command.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        RefusedCase{"UnknownLongOption", {"--bogus"}, "unknown option '--bogus'"},
        RefusedCase{"UnknownShortOption", {"-x"}, "unknown option '-x'"},
        RefusedCase{"LoneDash", {"-"}, "unknown option '-'"},
        RefusedCase{"ControlByteInUnknownOption", {"--a\x7f" "b"}, "unknown option '--a\\x7Fb'"},
        RefusedCase{"C1AndInvalidBytesInUnknownOption", {"--a\x9b\xc2\x9b" "b\xe9\xc3\xa9"},
                    "unknown option '--a\\x9B\\xC2\\x9Bb\\xE9\xc3\xa9'"},
        RefusedCase{"UnknownAfterKnown", {"-v", "--status", "--nope"}, "unknown option '--nope'"},
        RefusedCase{"UnknownLetterInABundle", {"-vx"}, "unknown option '-vx'"},
        RefusedCase{"LongOptionWithOneDash", {"-version"}, "a long option takes two dashes: not '-version'"},
        RefusedCase{"LongOptionWithValueAndOneDash", {"-max-reply", "1K"},
                    "a long option takes two dashes: not '-max-reply'"},
        RefusedCase{"AttachedValueIsTheRestOfTheWord", {"-t2v"}, "the reply timeout is seconds from 0.001 to 86400, not '2v'"},
        RefusedCase{"ZeroTimeout", {"-t", "0"}, "the reply timeout is seconds from 0.001 to 86400, not '0'"},
        RefusedCase{"WordTimeout", {"--reply-timeout", "soon"},
                    "the reply timeout is seconds from 0.001 to 86400, not 'soon'"},
        RefusedCase{"TimeoutBelowAMillisecond", {"-t", "0.0004"},
                    "the reply timeout is seconds from 0.001 to 86400, not '0.0004'"},
        RefusedCase{"TimeoutAboveADay", {"--reply-timeout=86400.001"},
                    "the reply timeout is seconds from 0.001 to 86400, not '86400.001'"},
        RefusedCase{"NegativeTimeout", {"-t", "-1"}, "the reply timeout is seconds from 0.001 to 86400, not '-1'"},
        RefusedCase{"EmptyServerUser", {"--server-user="}, "the server's user is a name or a number, not ''"},
        RefusedCase{"UnknownServerUser", {"--server-user", "no-such-user-here"},
                    TARNEK_HAVE_PEER_USER
                        ? "no such user 'no-such-user-here'"
                        : "--server-user is not available: this system cannot tell the user a server runs as"},
        RefusedCase{"CommandOf256Bytes", {"-c", "first", "-c", std::string(256, 'c')},
                    "a command given with -c is longer than 255 bytes"},
        RefusedCase{"ZeroMaxReply", {"--max-reply", "0"}, MaxReplyProblem + " '0'"},
        RefusedCase{"NegativeMaxReply", {"-m", "-1"}, MaxReplyProblem + " '-1'"},
        RefusedCase{"MaxReplyInGigabytes", {"-m", "64G"}, MaxReplyProblem + " '64G'"},
        RefusedCase{"FractionalMaxReply", {"--max-reply=1.5K"}, MaxReplyProblem + " '1.5K'"},
        RefusedCase{"MaxReplyWithUnknownSuffix", {"-m", "2KB"}, MaxReplyProblem + " '2KB'"},
        RefusedCase{"MaxReplyBelowTheFixedBuffer", {"-m", "254"}, MaxReplyProblem + " '254'"},
        RefusedCase{"MaxReplyAboveTheLargest", {"-m", "1025M"}, MaxReplyProblem + " '1025M'"},
        RefusedCase{"HexEscapeWithOneDigit", {"-e", "\\x4"}, RequestEndProblem + " '\\x4'"},
        RefusedCase{"UnknownEscape", {"--request-end", "\\q"}, RequestEndProblem + " '\\q'"},
        RefusedCase{"BackslashAtTheEnd", {"--request-end=ab\\"}, RequestEndProblem + " 'ab\\'"},
        RefusedCase{"RequestEndOver255Bytes", {"-e", std::string(256, 'e')},
                    "the request end is too long: 256 bytes, 1 more than the 255 it may be"},
        // Escapes count as the bytes they stand for: 300 of them in 1200 characters.
        RefusedCase{"RequestEndOf300EscapedBytes", {"--request-end", [] {
                        // The doubled backslash puts the four characters \x00 into the argument,
                        // and turning them into one byte is left to the client. 300 bytes are 45
                        // over the limit of 255; a count of characters would give 1200 - 255 = 945
                        // instead, so the expected message shows which of the two is counted.
                        std::string escapes;
                        for (int i = 0; i < 300; ++i)
                            escapes += "\\x00";
                        return escapes;
                    }()},
                    "the request end is too long: 300 bytes, 45 more than the 255 it may be"},
        RefusedCase{"ZeroMaxRequest", {"--max-request", "0", "-f", "x"}, MaxRequestProblem + " '0'"},
        RefusedCase{"MaxRequestAboveTheLargest", {"--max-request=1025M", "-f", "x"}, MaxRequestProblem + " '1025M'"},
        RefusedCase{"MaxRequestWithUnknownSuffix", {"--max-request", "64MB"}, MaxRequestProblem + " '64MB'"},
        RefusedCase{"StandardInputAsRequestFileTwice", {"-f", "-", "-c", "x", "--request-file=-"},
                    "standard input can be a request file once only: -f -, twice"}),
    [](auto const& p) { return std::string(p.param.Name); });

// Windows has no datagram sockets: there --no-reply says so and nothing is
// sent. Elsewhere it is taken, and a pipe of messages still answers.
TEST_F(Options, NoReplyIsRefusedOnlyWhereThereAreNoDatagramSockets) {
    std::string const name = AbstractName("no-reply");
    std::string const log = dir_.File("log");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunTarnek({"--no-reply", "-c", "sent", name});

    // The same command line has two right outcomes, chosen by the system under test: a refusal
    // with exit code 2 and an empty log, or an ordinary one-shot exchange.
    if (Target() == TargetSystem::Windows) {
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(Visible(run.Errors),
                  Visible("tarnek: --no-reply is not available: this system has no datagram sockets\n" +
                          std::string(RefusalEnd)));
        EXPECT_EQ(ReadWholeFile(log), "") << "a request was sent";
    } else {
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(run.Output, "sent\n");
        // The length 5 is needed to take in the NUL, at which a plain conversion from the literal
        // would stop. The raw log is compared, so the end mark is checked along with the four
        // bytes of the request.
        EXPECT_EQ(ReadWholeFile(log), std::string("sent\0", 5));
    }
}

TEST_F(Options, OptionWithoutItsValueIsRefused) {
    for (std::string option : {"-t", "--reply-timeout", "--server-user", "-c", "-e", "--request-end", "-m",
                               "--max-reply"}) {
        // The option comes last, with no name behind it that could be taken for its value. The -v
        // in front shows that the message names the option at fault and not simply the first one.
        Outcome const run = RunTarnek({"-v", option});
        EXPECT_EQ(run.ExitCode, 2) << option;
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(run.Errors, "tarnek: a value must follow '" + option + "'\n" + std::string(RefusalEnd));
    }
}

TEST_F(Options, NoNameAfterTheOptionsKeepsTheUsageLineAndExit1) {
    // A missing name is a different outcome from a refused command line: the usage goes to
    // standard output and the exit code is 1, not 2. A name of one space counts as missing too.
    for (std::vector<std::string> const& arguments : std::vector<std::vector<std::string>>{
             {"-v"}, {"--status", "--"}, {"--"}, {"-c", "status"}, {"-t", "1", " "}}) {
        Outcome const run = RunTarnek(arguments, "quit\r\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Visible(run.Output), Visible(Usage));
        // True for the lists that begin with an option, such as {"--status", "--"}, and false for
        // {"--"} alone. Only the first kind gets an explanation on standard error; with no options
        // given the usage line stands by itself.
        bool const options = arguments.front() != "--";
        EXPECT_EQ(run.Errors.starts_with("tarnek: no pipe name"), options) << run.Errors;
    }
}

// Options as people type them, bundled and with attached values as getopt
// takes them, and word values in any letter case; each against a server
// that logs what it got.
struct TypedCase {
    // As in the other case types, this ends up in the test's name and follows GoogleTest's rules
    // for names.
    char const* Name;
    std::vector<std::string> Arguments;  // "NAME" stands for the pipe's name
    std::vector<std::string> Requests;   // as the server got them
    // What the client writes. The server echoes, so without --raw this is the request and a line
    // feed, and with --raw exactly the bytes of the request.
    std::string Output;
};

void PrintTo(TypedCase const& c, std::ostream* os) {
    *os << c.Name;
}

class TypedOptions : public Options, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedOptions, AreReadAsGetoptReadsThem) {
    std::string const name = AbstractName("typed");
    std::string const log = dir_.File("log");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());
    std::vector<std::string> arguments = GetParam().Arguments;
    // The pipe's name exists only once the test runs, so the cases hold a placeholder. Only an
    // argument that equals "NAME" as a whole is replaced, not one that merely contains it.
    std::replace(arguments.begin(), arguments.end(), std::string("NAME"), name);

    // No input is given: each case carries a -c, so its commands come from the command line.
    Outcome const run = RunTarnek(arguments);

    EXPECT_EQ(run.ExitCode, 0) << Visible(run.Errors);
    EXPECT_EQ(Visible(run.Output), Visible(GetParam().Output));
    EXPECT_EQ(run.Errors, "");
    // The log shows how an option was understood where the output could not. Visible forms make a
    // request end such as CR LF readable in a failure.
    EXPECT_EQ(VisibleEach(RecordedRequests(log)), VisibleEach(GetParam().Requests));
}

// In "-vc hi" the letter v is a flag and c takes the next argument; in "-cstatus" the rest of the
// word is the value. The request-end cases use --raw because the server echoes the end along with
// the command: "hi" sent with LF comes back as "hi\n", and the client adds nothing to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedOptions,
    ::testing::Values(
        TypedCase{"TimeoutAttached", {"-t2", "-c", "hi", "NAME"}, {"hi"}, "hi\n"},
        TypedCase{"TimeoutWithoutWholePart", {"-t", ".5", "-c", "hi", "NAME"}, {"hi"}, "hi\n"},
        TypedCase{"FlagAndCommandBundled", {"-vc", "hi", "NAME"}, {"hi"}, "hi\n"},
        TypedCase{"CommandAttached", {"-cstatus", "NAME"}, {"status"}, "status\n"},
        TypedCase{"BundledCommandTakesTheWholeNextArgument", {"-vc", "set a b", "NAME"}, {"set a b"}, "set a b\n"},
        // 255 bytes of command and 100 of request end come back as a reply
        // of 355 bytes, which needs -m.
        TypedCase{"MaxReplyAttached", {"-m1K", "-e", std::string(100, 'w'), "-c", std::string(255, 'w'), "NAME"},
                  {std::string(355, 'w')}, std::string(355, 'w') + "\n"},
        TypedCase{"RequestEndInCapitals", {"-e", "LF", "--raw", "-c", "hi", "NAME"}, {"hi\n"}, "hi\n"},
        TypedCase{"RequestEndMixedCaseAttached", {"-eCrLf", "--raw", "-c", "hi", "NAME"}, {"hi\r\n"},
                  "hi\r\n"},
        TypedCase{"FlagAndRequestEndBundledTimeoutAttached", {"-ve", "CRLF", "-t1.5", "--raw", "-c", "x", "NAME"},
                  {"x\r\n"}, "x\r\n"}),
    [](auto const& p) { return std::string(p.param.Name); });

// A command given without the name after it takes the name's place; the
// usage line stays as it is, and standard error says what happened.
TEST_F(Options, ForgottenCommandSaysTheNameIsMissing) {
    // Errors is the complete text expected on standard error, and empty where the usage line alone
    // must do.
    struct Case {
        std::vector<std::string> Arguments;
        std::string Errors;
    };
    // The explanations belong to command lines that hold an option. An empty name, a name of 256
    // bytes or no argument at all, with nothing in front, keeps standard error empty; the same
    // mistakes behind -v or -c are put into words. Standard output and exit code are the same for
    // all of them.
    for (Case const& c : std::vector<Case>{
             {{"-c", "/tmp/dump.sock"},
              "tarnek: no pipe name: -c took '/tmp/dump.sock' as the command to send; the name goes after it: "
              "tarnek -c COMMAND PIPE_NAME\n"},
             {{"-v", "--status"}, "tarnek: no pipe name after the options\n"},
             // "$SOCK" unset: the command stays a command, the name is empty.
             {{"-c", "status", ""},
              "tarnek: no pipe name: an argument is empty where it would be (a variable that is not set?)\n"},
             {{"-v", " "}, "tarnek: no pipe name: an argument is empty where it would be (a variable that is not "
                           "set?)\n"},
             {{""}, ""},
             {{"-v", std::string(256, 'n')}, "tarnek: the pipe name is longer than 255 bytes\n"},
             {{std::string(256, 'n')}, ""},
             {{}, ""}}) {
        Outcome const run = RunTarnek(c.Arguments, "quit\r\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Visible(run.Output), Visible(Usage));
        EXPECT_EQ(Visible(run.Errors), Visible(c.Errors));
    }
}

TEST_F(Options, DoubleDashLetsANameBeginWithADash) {
    // The socket is a relative path, so the server is started inside the test's directory, and
    // "./" keeps the name from beginning with a dash on the server's own command line.
    ServerProcess server({"./-dash"}, dir_.Path());
    ASSERT_TRUE(server.Ready());
    for (std::vector<std::string> const& arguments :
         std::vector<std::vector<std::string>>{{"--", "-dash"}, {"-v", "--", "-dash"}, {"./-dash"}}) {
        ChildOptions options = ClientOptions(arguments, "hi\r\nquit\r\n");
        // The client must run in the same directory as the server, or "-dash" would lead to a
        // different path. RunTarnek has no way to say this, so the options are filled in here.
        options.WorkingDirectory = dir_.Path();
        Outcome const run = RunChild(options);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(Visible(run.Output), Visible(Answered("hi") + Answered("quit")));
        EXPECT_EQ(run.Errors, "");
    }
}

// \\.\PIPE\name, as Windows programs write a pipe of this machine, is
// the local pipe; the server of either spelling serves both.
TEST_F(Options, ThisMachinesFormOfANameIsTheLocalPipe) {
    std::string const name = AbstractName("this-machine");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    // The name from AbstractName begins with \PIPE\, so the two backslashes and the dot in front
    // complete the form \\.\PIPE\name.
    Outcome const run = RunTarnek({"-c", "hello", "\\\\." + name});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "hello\n");
}

// A name that nothing serves, next to a pipe that listens and differs from
// it only by the \PIPE\ prefix or the backslashes a shell takes out of an
// unquoted name: the reason names the pipe and how to type it.
struct NearNameCase {
    char const* Name;
    // A function and not a string, because the served name is made afresh in the test. The lambdas
    // in the cases capture nothing and therefore convert to this pointer.
    std::string (*Typed)(std::string_view rest);  // from what follows \PIPE\ in the served name
    // Whether the reason must point to the served pipe. ShellAte picks between the two wordings of
    // that advice and is read only when this is true.
    bool Advised;
    bool ShellAte;
};

void PrintTo(NearNameCase const& c, std::ostream* os) {
    *os << c.Name;
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered;
}

// Needs no directory, so it does without Options and carries its own platform check in the test
// body.
class NearName : public ::testing::TestWithParam<NearNameCase> {};

TEST_P(NearName, SaysWhichPipeIsServedAndHowToTypeIt) {
    TARNEK_SKIP_UNLESS_LINUX("the Windows client names pipes as Windows does");
    NearNameCase const& c = GetParam();
    std::string const served = AbstractName("near");
    ServerProcess server({served});
    ASSERT_TRUE(server.Ready());
    // 6 is the length of \PIPE\, so the case gets only what follows the prefix.
    std::string const typed = c.Typed(std::string_view(served).substr(6));
    Outcome const run = RunTarnek({"-c", "hello", typed});
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "");
    std::string reason = "no such pipe (nothing listens at that address)";
    if (c.Advised) {
        // The pipe as the name spelt it, after its prefix.
        std::string const rest = typed.substr(typed.size() - (served.size() - 6));
        std::string const pipe = "\\PIPE\\" + rest;
        reason = c.ShellAte ? "no such pipe; the shell seems to have taken the backslashes out of " + pipe +
                                  ", which is served: quote the name, as '" + pipe + "'"
                            : "no such pipe here, but the pipe " + pipe + " is served: name it with its prefix, as '" +
                                  pipe + "'";
    }
    EXPECT_EQ(run.Errors, "tarnek: " + typed + ": " + reason + " (result 2)\n");
}

// The last two cases get the plain reason although a pipe is listening. "NOPE" in front makes a
// different word, and "./" makes the name a path, so neither is a near miss.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearName,
    ::testing::Values(
        NearNameCase{"WithoutPrefix", [](std::string_view rest) { return std::string(rest); }, true, false},
        NearNameCase{"WithoutPrefixInSmallLetters", [](std::string_view rest) { return Lowered(rest); }, true, false},
        NearNameCase{"PrefixBackslashesTakenByTheShell",
                     [](std::string_view rest) { return "PIPE" + std::string(rest); }, true, true},
        NearNameCase{"ThisMachinesFormTakenByTheShell",
                     [](std::string_view rest) { return ".pipe" + Lowered(rest); }, true, true},
        NearNameCase{"AnotherName", [](std::string_view rest) { return "NOPE" + std::string(rest); }, false, false},
        NearNameCase{"APathToTheSameWord", [](std::string_view rest) { return "./" + std::string(rest); }, false,
                     false}),
    [](auto const& p) { return std::string(p.param.Name); });

TEST_F(Options, OptionsAndNameInOneArgumentAreItsWords) {
    std::string const name = AbstractName("one-argument");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    // One argument with spaces in it, as when a script quotes a variable that holds the whole
    // command line. It must act like five separate arguments: two commands and the name.
    Outcome const run = RunTarnek({"-c hello -c there " + name});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), "hello\\nthere\\n");
}

// A script that puts its options behind the name gets them, so a service
// that is down is a failure, not an empty session that exits 0.
TEST_F(Options, OneShotCommandAfterTheNameFailsWhenNobodyListens) {
    // Nothing is started under this name, so the connection itself fails.
    std::string const name = AbstractName("nobody-listens");
    ChildOptions options = ClientOptions({name, "-c", "status"}, "");
    options.Input = InputKind::Pipe;  // never written to: a prompt would wait for it
    // Started by hand because RunTarnek gives its input as bytes, which come to an end, while here
    // the input has to stay open.
    ChildProcess client(options);
    Outcome const run = client.Wait();
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, MessageLine(name, "no such pipe (nothing listens at that address)", 2));
}

// Options count wherever they stand before "--"; other words after the name,
// and everything behind "--", are ignored.
TEST_F(Options, OptionsAfterTheNameCountUpToDoubleDash) {
    std::string const name = AbstractName("nobody-listens");
    // -v and --status stand before "--" and count, which shows in the reasons and in exit code 3.
    // Behind it, --bogus would give exit code 2 and -c would replace the session if they were
    // read. "more" and "words" change nothing. The two input lines each fail, hence two answers
    // and two reasons.
    Outcome const run = RunTarnek({name, "more", "-v", "words", "--status", "--", "-c", "x", "--bogus"}, "x\r\nquit\r\n");
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(Visible(run.Output), Visible(Answered("Broken pipe") + Answered("Broken pipe")));
    std::string const reason = MessageLine(name, "no such pipe (nothing listens at that address)", 2);
    EXPECT_EQ(run.Errors, reason + reason);
}

// The place behind the name does not make an option harmless: the whole command line is checked
// before the first request leaves, so exit code and text match those of a bad option in front of
// the name.
TEST_F(Options, UnknownOptionAfterTheNameIsRefused) {
    std::string const name = AbstractName("refused-after");
    std::string const log = dir_.File("log");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());
    Outcome const run = RunTarnek({name, "-v", "--bogus"}, "sent\r\nquit\r\n");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Visible(run.Errors), Visible("tarnek: unknown option '--bogus'\n" + std::string(RefusalEnd)));
    EXPECT_TRUE(RecordedRequests(log).empty()) << "a request was sent";
}

// ---------------------------------------------------------------------------
// --explain: reasons in words, standard output untouched

struct ReasonCase {
    char const* Name;
    // Because empty means no server, a case that wants the plain echo server has to give it some
    // argument, as ServerOfAnotherUser does with --timeout.
    std::vector<std::string> Server;   // tarnek-server's arguments after the name; empty: no server
    std::vector<std::string> Options;  // the client's options in front of the name
    std::string Reason;
    // The number in parentheses at the end of the message.
    int Result;
    // Used for names that fail because of how they are written. The default lets the other cases
    // leave it out.
    std::string NameOverride = {};     // a name of its own instead of a fresh \PIPE\ name
};

void PrintTo(ReasonCase const& c, std::ostream* os) {
    *os << c.Name;
}

class Explain : public Options, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(Explain, WritesTheReasonAfterEachBrokenPipeAndLeavesStandardOutputAlone) {
    ReasonCase const& c = GetParam();
    // This build cannot run the one case that needs the server's user. It is found by its Name, so
    // the two must be changed together. The string_view makes == compare the text; two char
    // pointers would be compared by address.
    if (!TARNEK_HAVE_PEER_USER && std::string_view(c.Name) == "ServerOfAnotherUser")
        GTEST_SKIP() << "this build lacks TARNEK_HAVE_PEER_USER: --server-user is refused at the start "
                        "(UnknownServerUser)";
    std::string const name = c.NameOverride.empty() ? AbstractName("explain") : c.NameOverride;
    // Started only if the case asks for a server, yet kept until the end of the test, since both
    // client runs below have to find it.
    std::optional<ServerProcess> server;
    if (!c.Server.empty()) {
        std::vector<std::string> arguments{name};
        arguments.insert(arguments.end(), c.Server.begin(), c.Server.end());
        server.emplace(arguments);
        ASSERT_TRUE(server->Ready());
    }
    std::string const input = "first\r\nquit\r\n";
    std::vector<std::string> plain = c.Options;
    plain.push_back(name);
    std::vector<std::string> explained = plain;
    // The two command lines differ in this one option, so any difference between the runs comes
    // from it.
    explained.insert(explained.begin(), "--explain");

    Outcome const without = RunTarnek(plain, input);
    Outcome const with = RunTarnek(explained, input);

    // Both input lines are sent and both fail, "quit" included. In the transcript a failure
    // appears as the answer "Broken pipe", whatever its reason.
    std::string const expected = Answered("Broken pipe") + Answered("Broken pipe");
    EXPECT_EQ(Visible(without.Output), Visible(expected));
    EXPECT_EQ(without.Errors, "");
    EXPECT_EQ(Visible(with.Output), Visible(without.Output));
    std::string const line = MessageLine(name, c.Reason, c.Result);
    EXPECT_EQ(Visible(with.Errors), Visible(line + line));
    // Without --status a session ends with 0 even though each exchange failed; --explain adds
    // words but does not change that.
    EXPECT_EQ(with.ExitCode, 0);
}

std::string UserNumber(uid_t uid) {
    return std::to_string(uid);
}

// The user the test runs as, as the client words it: "NUMBER (NAME)".
std::string OwnUserWords() {
    // getpwuid returns null for a user without an entry, and then the number stands alone. User
    // 1000 with the name "tester" gives "1000 (tester)".
    passwd const* const own = ::getpwuid(::geteuid());
    return UserNumber(::geteuid()) + (own != nullptr ? " (" + std::string(own->pw_name) + ")" : "");
}

// ClosedWithoutReply runs false, which ends without writing anything. ReplyTooLong turns 256 zero
// bytes into the letter r, one byte more than the 255 that fit. NoReplyInTime sets 5 seconds of
// sleep against a limit of 0.2. NameTooLongForAnAddress is 5 + 150 = 155 bytes, while a Linux
// socket path holds 108 with its closing NUL. geteuid() + 1 is simply a user other than the one
// the server runs as.
INSTANTIATE_TEST_SUITE_P(
    Reasons, Explain,
    ::testing::Values(
        ReasonCase{"NoSuchPipe", {}, {}, "no such pipe (nothing listens at that address)", 2},
        ReasonCase{"ClosedWithoutReply", {"--exec", "false"}, {}, "the server closed the connection without a reply",
                   109},
        ReasonCase{"ReplyTooLong", {"--exec", "/bin/sh", "-c", "head -c 256 /dev/zero | tr '\\0' r"}, {},
                   "the reply is longer than 255 bytes; -m SIZE (--max-reply) accepts a longer one, up to 1024M", 234},
        ReasonCase{"NoReplyInTime", {"--exec", "sleep", "5"}, {"-t", "0.2"}, "no reply in time", 121},
        ReasonCase{"ServerOfAnotherUser", {"--timeout", "10"}, {"--server-user", UserNumber(::geteuid() + 1)},
                   "access denied (not allowed, or the server runs as another user); it runs as user " +
                       OwnUserWords() + ", not the one --server-user names",
                   5},
        ReasonCase{"RemotePipe", {}, {}, "remote pipes cannot be reached from this system", 53, "\\\\far\\PIPE\\X"},
        ReasonCase{"NameTooLongForAnAddress", {}, {},
                   "the name is too long for a socket address here (at most 107 bytes)", 206,
                   "/tmp/" + std::string(150, 'n')}),
    [](auto const& p) { return std::string(p.param.Name); });

TEST_F(Options, ServerOfAnotherUserNeverGetsTheRequest) {
    TARNEK_SKIP_WITHOUT(TARNEK_HAVE_PEER_USER, "--server-user is refused at the start (UnknownServerUser)");
    std::string const name = AbstractName("other-user");
    std::string const log = dir_.File("log");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());

    // The server would answer anyone, so only the client's own check of the user can make these
    // exchanges fail.
    Outcome const run = RunTarnek({"-v", "--server-user", UserNumber(::geteuid() + 1), name}, "secret\r\nquit\r\n");

    EXPECT_EQ(Visible(run.Output), Visible(Answered("Broken pipe") + Answered("Broken pipe")));
    // An answer of "Broken pipe" alone could also follow a request that was sent. The empty log
    // shows that the check comes before the first byte.
    EXPECT_TRUE(RecordedRequests(log).empty()) << "the request reached the server";
}

TEST_F(Options, ServerOfTheNamedUserIsSpokenTo) {
    TARNEK_SKIP_WITHOUT(TARNEK_HAVE_PEER_USER, "--server-user is refused at the start (UnknownServerUser)");
    std::string const name = AbstractName("own-user");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    passwd const* const own = ::getpwuid(::geteuid());
    // The name form needs an entry in the user database, so a user without one fails here, before
    // the pointer is used.
    ASSERT_NE(own, nullptr);
    // A user may be given by name or by number, and both must lead to the same result. The strings
    // are copies, so they do not depend on the storage that getpwuid reuses.
    for (std::string const& user : {std::string(own->pw_name), UserNumber(::geteuid())}) {
        Outcome const run = RunTarnek({"--server-user", user, "-v", name}, "hello\r\nquit\r\n");
        EXPECT_EQ(run.ExitCode, 0) << user;
        EXPECT_EQ(Visible(run.Output), Visible(Answered("hello") + Answered("quit"))) << user;
        EXPECT_EQ(run.Errors, "") << user;
    }
}

// ---------------------------------------------------------------------------
// --reply-timeout

TEST_F(Options, ReplyInTimeIsAReplyOverEitherSocketKind) {
    for (bool const stream : {false, true}) {
        std::string const name = stream ? dir_.File("stream") : AbstractName("in-time");
        // The script takes about 0.1 seconds and the limit is 10, which leaves a slow machine
        // plenty of room before the test would fail by chance.
        std::vector<std::string> arguments = ExecScript(name, "sleep 0.1; printf late-but-fine");
        // The server's --stream goes in front of the name. The stream socket is given as a path in
        // the test's directory, the other one as an abstract name.
        if (stream)
            arguments.insert(arguments.begin(), "--stream");
        ServerProcess server(arguments);
        ASSERT_TRUE(server.Ready());
        Outcome const run = RunTarnek({"-v", "--reply-timeout=10", name}, "x\r\nquit\r\n");
        EXPECT_EQ(Visible(run.Output), Visible(Answered("late-but-fine") + Answered("late-but-fine")));
        EXPECT_EQ(run.Errors, "");
    }
}

// A stream server that sends its reply a byte at a time, more slowly than
// the limit allows for the whole reply: each byte comes in time, the reply
// does not. It serves in a child process of its own, one connection after
// the other.
TEST_F(Options, TimeoutBoundsTheWholeStreamReplyNotEachPiece) {
    std::string const name = dir_.File("trickle");
    // The socket is made, bound and listening before the fork. The client can therefore connect at
    // once, and a connection that comes early waits in the queue until the child accepts it.
    int const listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    // The address starts out as zeros, and string::copy adds no NUL of its own. Leaving the last
    // byte of sun_path alone keeps the path terminated.
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    pid_t const server = ::fork();
    // The child must not leave this block: if it returned, a second copy of the test program would
    // carry on with the remaining tests. It loops until it is killed, or ends through _exit, which
    // skips the exit handlers and buffered output it inherited.
    if (server == 0) {
        for (;;) {
            int const connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                ::_exit(0);
            char request[256];
            // Reads until read returns 0, that is, until the client has closed its sending side.
            // The reply starts only after the whole request is in.
            while (::read(connection, request, sizeof request) > 0) {
            }
            // Eight bytes 150 ms apart take about 1.2 seconds, well over the client's 0.5, while
            // each single gap stays well under it. A limit that started again with each byte would
            // let this reply through.
            for (int i = 0; i < 8; ++i) {
                // The client gives up in the middle of the reply and closes. MSG_NOSIGNAL turns
                // the SIGPIPE that would kill this child into an error, so it can go on to serve
                // the second command.
                if (::send(connection, "x", 1, MSG_NOSIGNAL) != 1)
                    break;
                ::usleep(150000);
            }
            ::close(connection);
        }
    }
    ::close(listener);
    // fork returns -1 on failure, and a kill with pid -1 further down would go to every process
    // the user may signal, so the test must stop here in that case.
    ASSERT_GT(server, 0);

    Outcome const run = RunTarnek({"-v", "-t", "0.5", name}, "x\r\nquit\r\n");
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);

    // Checked only after the server has been killed and reaped. Its loop does not end by itself,
    // so a check that left the test earlier would leave the process behind.
    EXPECT_EQ(Visible(run.Output), Visible(Answered("Broken pipe") + Answered("Broken pipe")));
    std::string const line = MessageLine(name, "no reply in time", 121);
    EXPECT_EQ(run.Errors, line + line);
}

// ---------------------------------------------------------------------------
// --status

struct StatusCase {
    char const* Name;
    std::vector<std::string> Options;
    std::string Input;
    int ExitCode;
};

void PrintTo(StatusCase const& c, std::ostream* os) {
    *os << c.Name;
}

class Status : public Options, public ::testing::WithParamInterface<StatusCase> {};

// The server fails every request "fail" and echoes the rest.
TEST_P(Status, ExitCodeTellsWhetherEveryExchangeSucceeded) {
    std::string const name = AbstractName("status");
    // For "fail" the test is false, so printf does not run: the script writes nothing and ends
    // with a status other than 0. Any other request comes back as it was, apart from trailing line
    // feeds, which $(cat) removes.
    ServerProcess server(ExecScript(name, R"sh(r=$(cat); test "$r" != fail && printf %s "$r")sh"));
    ASSERT_TRUE(server.Ready());
    std::vector<std::string> arguments = GetParam().Options;
    arguments.push_back(name);
    Outcome const run = RunTarnek(arguments, GetParam().Input);
    EXPECT_EQ(run.ExitCode, GetParam().ExitCode);
    // --status affects the exit code alone; the reason for a failure still takes --explain.
    EXPECT_EQ(run.Errors, "");
}

// One failure is enough for exit code 3, even if later exchanges succeed, and it makes no
// difference whether "quit" or the end of the input closes the session. The last case sends the
// same failing request without --status and gets 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Status,
    ::testing::Values(StatusCase{"AllSucceededThenQuit", {"--status"}, "a\r\nquit\r\n", 0},
                      StatusCase{"AllSucceededThenEndOfInput", {"--status"}, "a\r\nb\r\n", 0},
                      StatusCase{"OneFailedThenQuit", {"--status"}, "a\r\nfail\r\nb\r\nquit\r\n", 3},
                      StatusCase{"OneFailedThenEndOfInput", {"--status"}, "fail\r\n", 3},
                      StatusCase{"FailedQuitItself", {"--status"}, "a\r\nquit\r\n\r\n", 0},
                      StatusCase{"FailedWithoutTheOption", {}, "fail\r\nquit\r\n", 0}),
    [](auto const& p) { return std::string(p.param.Name); });

// The transcript goes to a file that may not grow past 10 bytes: it fails
// only when the end of the process writes it out, after the loop has
// chosen exit code 3.
TEST_F(Options, StatusGivesWayToAFailedConsole) {
    // Nobody serves this name, so both exchanges fail and --status alone would give 3.
    ChildOptions options = ClientOptions({"--status", AbstractName("nobody")}, "x\r\nquit\r\n");
    options.Output = OutputKind::File;
    options.OutputPath = dir_.File("transcript");
    // A single "Broken pipe" is already 11 bytes, so the transcript cannot fit. The exit code 1
    // expected below shows that lost output outranks a failed exchange.
    options.FileSizeLimitBytes = 10;
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 1);
}

// ---------------------------------------------------------------------------
// --lf

struct LineFeedCase {
    char const* Name;
    std::string Input;
    // What the server must receive, in order. The test also derives the expected transcript from
    // it, since the server echoes.
    std::vector<std::string> Requests;
};

void PrintTo(LineFeedCase const& c, std::ostream* os) {
    *os << c.Name;
}

class LineFeed : public Options, public ::testing::WithParamInterface<LineFeedCase> {};

TEST_P(LineFeed, AlsoEndsACommand) {
    std::string const name = AbstractName("lf");
    std::string const log = dir_.File("log");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());

    Outcome const run = RunTarnek({"--lf", name}, GetParam().Input);

    std::string expected;
    for (std::string const& request : GetParam().Requests)
        expected += Answered(request);
    // A session that was not ended by "quit" asks once more and then meets the end of the input,
    // which leaves a last prompt. "a\rb\n" gives the answers to "a" and "b" and then that prompt.
    // empty() has to come first, because back() on an empty vector is undefined.
    if (GetParam().Requests.empty() || GetParam().Requests.back() != "quit")
        expected += Prompt;
    EXPECT_EQ(Visible(run.Output), Visible(expected));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(VisibleEach(RecordedRequests(log)), VisibleEach(GetParam().Requests));
}

// CR LF counts as one line end, so no empty request appears between "a" and "b", whereas a line
// feed at the very start does send one. Of 300 bytes the first 255 are sent and the other 45 are
// dropped, not sent as a second command. Byte 1A stops the input, so "b" is not sent; that literal
// is split because "\x1ab" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineFeed,
    ::testing::Values(LineFeedCase{"UnixLines", "status\nquit\nnever\n", {"status", "quit"}},
                      LineFeedCase{"CrLfStaysOneLineEnd", "a\r\nb\nquit\r\n", {"a", "b", "quit"}},
                      LineFeedCase{"CrAloneStillEnds", "a\rb\n", {"a", "b"}},
                      LineFeedCase{"EmptyUnixLine", "\nquit\n", {"", "quit"}},
                      LineFeedCase{"LongUnixLineKeeps255Bytes",
                                   std::string(300, 'l') + "\nquit\n", {std::string(255, 'l'), "quit"}},
                      LineFeedCase{"CtrlZStillStops", "a\n\x1a" "b\n", {"a"}}),
    [](auto const& p) { return std::string(p.param.Name); });

// Input from a file or a pipe that is cut, or that has Unix line ends,
// is told once per run of each on standard error; standard output is the
// transcript as it always was.
struct InputNoticeCase {
    char const* Name;
    std::vector<std::string> Options;
    std::string Input;
    // The whole of standard error, so a notice given twice fails the case.
    std::string Errors;
};

void PrintTo(InputNoticeCase const& c, std::ostream* os) {
    *os << c.Name;
}

class InputNotice : public Options, public ::testing::WithParamInterface<InputNoticeCase> {};

TEST_P(InputNotice, IsToldOncePerRun) {
    std::string const name = AbstractName("notice");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    std::vector<std::string> arguments = GetParam().Options;
    arguments.push_back(name);
    std::vector<std::string> quietArguments = arguments;
    quietArguments.insert(quietArguments.begin(), "--quiet");

    // The same input runs twice, with and without --quiet. Equal outputs show that the notices go
    // to standard error only and leave the transcript alone.
    Outcome const run = RunTarnek(arguments, GetParam().Input);
    Outcome const quiet = RunTarnek(quietArguments, GetParam().Input);

    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Errors), Visible(GetParam().Errors));
    EXPECT_EQ(Visible(run.Output), Visible(quiet.Output)) << "standard output changed";
    EXPECT_EQ(quiet.Errors, "") << "--quiet tells nothing";
}

// The expected texts are put together from these two, in the order in which the client meets the
// causes.
std::string const CutNotice = "tarnek: the line is longer than 255 bytes: only its first 255 bytes are sent\n";
std::string const LineFeedNotice =
    "tarnek: the command holds an LF, which is an ordinary byte here: a line ends at CR (or CR LF); for input "
    "with Unix line ends give --lf\n";

// 255 bytes are the longest line that goes through without a notice. In BothMistakesEachOnce the
// first line feed comes after 300 bytes, in the part that is cut off, so that line brings only
// CutNotice; LineFeedNotice follows from "x\ny". With --lf a line feed ends the line and so is not
// part of a command, but long lines are still cut and still told.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputNotice,
    ::testing::Values(
        InputNoticeCase{"CrLfLinesSayNothing", {}, "status\r\nquit\r\n", ""},
        InputNoticeCase{"LongLinesAreToldOnce", {}, std::string(300, 'a') + "\r\n" + std::string(300, 'b') + "\r\nquit\r\n",
                        CutNotice},
        InputNoticeCase{"LineOf255BytesIsNotCut", {}, std::string(255, 'a') + "\r\nquit\r\n", ""},
        InputNoticeCase{"EchoedLine", {}, "hello\n", LineFeedNotice},
        InputNoticeCase{"UnixLinesRunTogetherAndAreToldOnce", {}, "status\nquit\n", LineFeedNotice},
        InputNoticeCase{"UnixLinesInSeveralCommandsAreToldOnce", {}, "a\nb\r\nc\nd\r\nquit\r\n", LineFeedNotice},
        InputNoticeCase{"BothMistakesEachOnce", {}, std::string(300, 'l') + "\n" + std::string(300, 'm') + "\r\nx\ny\r\nquit\r\n",
                        CutNotice + LineFeedNotice},
        InputNoticeCase{"LfOptionTakesUnixLines", {"--lf"}, "status\nquit\n", ""},
        InputNoticeCase{"LfOptionStillCutsLongLines", {"--lf"}, std::string(300, 'l') + "\nquit\n", CutNotice}),
    [](auto const& p) { return std::string(p.param.Name); });

TEST_F(Options, WithoutLfALineFeedIsAnOrdinaryByte) {
    std::string const name = AbstractName("no-lf");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    // There is no CR in the input, so all 12 bytes form one command that the end of the input
    // completes. The "quit" inside it does not end the session, which is why a prompt follows the
    // answer.
    Outcome const run = RunTarnek({name}, "status\nquit\n");
    EXPECT_EQ(Visible(run.Output), Visible(Answered("status\nquit\n") + std::string(Prompt)));
}

// ---------------------------------------------------------------------------
// -c: one-shot commands

TEST_F(Options, OneShotCommandsAreSentInOrderWithoutAPromptOrInput) {
    std::string const name = AbstractName("one-shot");
    std::string const log = dir_.File("log");
    ServerProcess server(ExecScript(name, RecordingEcho, {log}));
    ASSERT_TRUE(server.Ready());
    // The -v between the commands does not disturb their order. "quit" is sent like any other
    // command and does not stop the ones after it, and an empty -c sends an empty request.
    ChildOptions options = ClientOptions({"-c", "status", "-v", "-c", "quit", "-c", "", "-c", "set a b", name}, "");
    options.Input = InputKind::Pipe;  // never written to: nothing may wait for it

    ChildProcess client(options);
    Outcome const run = client.Wait();

    EXPECT_EQ(run.ExitCode, 0);
    // Each reply gets a line feed, the empty one too, which gives the blank line between "quit"
    // and "set a b".
    EXPECT_EQ(Visible(run.Output), Visible("status\nquit\n\nset a b\n"));
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(RecordedRequests(log), (std::vector<std::string>{"status", "quit", "", "set a b"}));
}

struct OneShotReplyCase {
    char const* Name;
    // Run by sh as the server's program. These scripts do not read the request; what they print is
    // the reply.
    char const* Script;
    std::string Output;
};

void PrintTo(OneShotReplyCase const& c, std::ostream* os) {
    *os << c.Name;
}

class OneShotReply : public Options, public ::testing::WithParamInterface<OneShotReplyCase> {};

// Exit code 0 is expected for each of these replies, the empty one included: what counts is that a
// reply came, not what it says.
TEST_P(OneShotReply, IsWrittenUpToItsFirstNulWithALineFeed) {
    std::string const name = AbstractName("one-shot-reply");
    ServerProcess server(ExecScript(name, GetParam().Script));
    ASSERT_TRUE(server.Ready());
    Outcome const run = RunTarnek({"-c", "x", name});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), Visible(GetParam().Output));
    EXPECT_EQ(run.Errors, "");
}

// The line feed is added even when the reply already ends in one, so "a\r\nb\n" comes out with two
// at the end. In BrokenPipeAsText the server really says "Broken pipe"; exit code 0 and an empty
// standard error keep this apart from a failed exchange.
INSTANTIATE_TEST_SUITE_P(Replies, OneShotReply,
                         ::testing::Values(OneShotReplyCase{"Plain", "printf 'ready'", "ready\n"},
                                           OneShotReplyCase{"NulCutsIt", "printf 'be\\0fore'", "be\n"},
                                           OneShotReplyCase{"CrAndLfInside", "printf 'a\\r\\nb\\n'", "a\r\nb\n\n"},
                                           OneShotReplyCase{"Empty", "true", "\n"},
                                           OneShotReplyCase{"BrokenPipeAsText", "printf 'Broken pipe'",
                                                            "Broken pipe\n"}),
                         [](auto const& p) { return std::string(p.param.Name); });

TEST_F(Options, FailedOneShotCommandStopsTheRunWithExit3) {
    std::string const name = AbstractName("one-shot-fail");
    std::string const log = dir_.File("log");
    // Logs each request, and fails the one that reads "fail".
    ServerProcess server(ExecScript(name, R"sh(r=$(cat); printf '%s\0' "$r" >> "$1"; test "$r" != fail && printf %s "$r")sh",
                                  {log}));
    ASSERT_TRUE(server.Ready());

    // The second of three commands fails. "one" keeps its output, and the log must hold "one" and
    // "fail" but not "never", which shows that the run stops at once and does not merely report
    // the failure at the end.
    Outcome const run = RunTarnek({"-c", "one", "-c", "fail", "-c", "never", name});

    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(Visible(run.Output), Visible("one\n"));
    // With -c the reason is written without --explain, unlike in a session.
    EXPECT_EQ(run.Errors, MessageLine(name, "the server closed the connection without a reply", 109));
    EXPECT_EQ(RecordedRequests(log), (std::vector<std::string>{"one", "fail"}));
}

TEST_F(Options, OneShotCommandHonoursTheReplyTimeout) {
    std::string const name = AbstractName("one-shot-slow");
    ServerProcess server({name, "--exec", "sleep", "5"});
    ASSERT_TRUE(server.Ready());
    // The server needs 5 seconds and the limit is 0.3, so a client that ignored -t would get a
    // different reason later on.
    Outcome const run = RunTarnek({"-t", "0.3", "-c", "status", name});
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, MessageLine(name, "no reply in time", 121));
}

// --quiet keeps the reason back, not the exit code; --explain brings it back.
TEST_F(Options, QuietOneShotFailsWithoutAWord) {
    std::string const name = AbstractName("one-shot-quiet");
    Outcome const quiet = RunTarnek({"--quiet", "-c", "status", name});
    EXPECT_EQ(quiet.ExitCode, 3);
    EXPECT_EQ(quiet.Output, "");
    EXPECT_EQ(quiet.Errors, "");
    // --quiet and -v together: the more talkative option wins, although --quiet comes first.
    Outcome const explained = RunTarnek({"--quiet", "-v", "-c", "status", name});
    EXPECT_EQ(explained.ExitCode, 3);
    EXPECT_EQ(explained.Errors, MessageLine(name, "no such pipe (nothing listens at that address)", 2));
}

// The default between the two settings of the test above: neither --quiet nor -v is given, and the
// reason is still told.
TEST_F(Options, OneShotToNoServerExplainsWhy) {
    std::string const name = AbstractName("one-shot-none");
    Outcome const run = RunTarnek({"-c", "status", name});
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, MessageLine(name, "no such pipe (nothing listens at that address)", 2));
}

TEST_F(Options, OneShotCommandOf255BytesIsSentWhole) {
    std::string const name = AbstractName("one-shot-255");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    // 255 bytes is the most that -c takes, and 256 are refused in CommandOf256Bytes. The echoed
    // reply is 255 bytes long as well, the longest accepted without -m, so both limits are met
    // exactly.
    std::string const longest(255, 'm');
    Outcome const run = RunTarnek({"-c", longest, name});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, longest + "\n");
}

}  // namespace
}  // namespace tarnek::test
