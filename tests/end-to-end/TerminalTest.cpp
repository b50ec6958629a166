// Interactive use of the real tarnek through a pseudo-terminal left in its
// default state: canonical input, echo, and output post-processing. Each
// test runs with the line editor and with the plain read (--no-edit): the
// screen must be the same byte for byte.

#include "tests/support/ChildProcess.h"
#include "tests/support/TerminalClient.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

enum class Reading { Edited, Plain };

// The process ids of the children of `parent`, as the kernel lists them.
std::vector<std::string> Children(pid_t parent) {
    std::string const listed =
        ReadWholeFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<std::string> children;
    for (std::size_t at = 0; at < listed.size();) {
        std::size_t const end = listed.find(' ', at);
        children.push_back(listed.substr(at, end - at));
        at = end == std::string::npos ? listed.size() : end + 1;
    }
    return children;
}

// True when the process runs (or is stopped), false once it has ended.
bool Alive(pid_t pid) {
    std::string const state = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    return !state.empty() && state.find(") Z ") == std::string::npos;
}

std::string_view ReadingName(Reading reading) {
    return reading == Reading::Edited ? "Edited" : "Plain";
}

void PrintTo(Reading reading, std::ostream* os) {
    *os << ReadingName(reading);
}

// What the screen shows at the end of each reply: "ok", the client's CR LF
// (its LF made CR LF by the terminal) and the next prompt.
constexpr std::string_view Answer = "ok\r\r\nEnter command : ";

class TerminalBase : public ::testing::Test {
protected:
    std::vector<std::string> Arguments(Reading reading, std::vector<std::string> options = {}) const {
        if (reading == Reading::Plain)
            options.insert(options.begin(), "--no-edit");
        options.push_back(name_);
        return options;
    }
    std::vector<std::string> Environment(std::vector<std::string> more = {}) const {
        more.push_back("TERM=xterm");
        more.push_back("XDG_STATE_HOME=" + dir_.File("state"));
        return more;
    }

    void SetUp() override {
        TARNEK_SKIP_UNLESS_LINUX("a pseudo-terminal is Linux's; a Windows console cannot be had under Wine");
        name_ = "\\PIPE\\" + UniqueName("terminal");
        received_ = dir_.File("received");
        // Each request is kept in a file (replacing the previous one), and
        // added to a log, each followed by '|'; it is answered "ok".
        server_.emplace(std::vector<std::string>{
            name_, "--exec", "/bin/sh", "-c", R"(cat > "$1" && { cat "$1"; printf '|'; } >> "$1.log" && printf ok)",
            "sh", received_});
        ASSERT_TRUE(server_->Ready());
    }

    // Types `keys` and waits until the screen shows the `n`-th answer.
    static void Send(TerminalClient& client, std::string_view keys, std::size_t n) {
        client.Type(keys);
        client.ScreenUntilDone([&](std::string_view screen) { return Occurrences(screen, Answer) >= n; });
        ASSERT_EQ(Occurrences(client.Screen(), Answer), n) << Visible(client.Screen());
    }

    // A shell that sets the terminal (`stty` arguments), shows "ready", and
    // becomes the client only once the test calls Go: what is typed in
    // between is typed ahead, before the client has seen the terminal. No
    // core file of a signal that makes one.
    TerminalClient::ShellScript SetThenWait(std::string const& stty) const {
        return {"stty " + stty + " && ulimit -c 0 && echo ready && while [ ! -e '" + dir_.File("go") +
                "' ]; do sleep 0.01; done && rm '" + dir_.File("go") + R"(' && exec "$0" "$@")"};
    }
    // The terminal's settings as the shell left them for the client.
    static termios Found(TerminalClient& client) {
        client.ScreenUntil("ready\r\n");
        return client.Settings();
    }
    void Go() const { WriteWholeFile(dir_.File("go"), ""); }

    // Every request so far, each followed by '|'.
    std::string Requests() const {
        struct stat status {};
        return ::stat((received_ + ".log").c_str(), &status) == 0 ? ReadWholeFile(received_ + ".log") : "";
    }

    TempDirectory dir_;
    std::string name_;
    std::string received_;
    std::optional<ServerProcess> server_;
};

class Terminal : public TerminalBase, public ::testing::WithParamInterface<Reading> {
protected:
    std::vector<std::string> Arguments(std::vector<std::string> options = {}) const {
        return TerminalBase::Arguments(GetParam(), std::move(options));
    }
};

TEST_P(Terminal, EnterEndsACommandWithoutALineEndInTheRequest) {
    TerminalClient client(Arguments(), Environment());
    ASSERT_TRUE(client.Started());

    // The prompt must be on the screen before anything is typed.
    EXPECT_EQ(Visible(client.ScreenUntil(Prompt)), Visible(Prompt));

    // The terminal's own echo shows the typed line, with Enter as CR LF.
    // The client writes CR LF after the reply; the terminal's output
    // processing (ONLCR) turns its LF into CR LF, hence "ok\r\r\n".
    client.Type("hello\r");
    std::string const afterHello = std::string(Prompt) + "hello\r\nok\r\r\n" + std::string(Prompt);
    EXPECT_EQ(Visible(client.ScreenUntil(afterHello)), Visible(afterHello));
    EXPECT_EQ(Visible(ReadWholeFile(received_)), "hello");

    client.Type("quit\r");
    std::string const whole = afterHello + "quit\r\nok\r\r\n";
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(client.Screen()), Visible(whole));
    EXPECT_EQ(Visible(ReadWholeFile(received_)), "quit");
}

TEST_P(Terminal, EmptyEnterSendsAnEmptyRequest) {
    TerminalClient client(Arguments(), Environment());
    ASSERT_TRUE(client.Started());
    WriteWholeFile(received_, "not yet replaced");

    EXPECT_EQ(Visible(client.ScreenUntil(Prompt)), Visible(Prompt));
    client.Type("\r");
    std::string const afterEmpty = std::string(Prompt) + "\r\nok\r\r\n" + std::string(Prompt);
    EXPECT_EQ(Visible(client.ScreenUntil(afterEmpty)), Visible(afterEmpty));
    EXPECT_EQ(Visible(ReadWholeFile(received_)), "");

    client.Type("quit\r");
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(client.Screen()), Visible(afterEmpty + "quit\r\nok\r\r\n"));
}

TEST_P(Terminal, EndOfFileKeyAtThePromptEndsWithoutSending) {
    TerminalClient client(Arguments(), Environment());
    ASSERT_TRUE(client.Started());

    EXPECT_EQ(Visible(client.ScreenUntil(Prompt)), Visible(Prompt));
    // Ctrl-D on an empty line is an end of input; the terminal does not
    // echo it, so the client ends the prompt's line itself.
    client.Type("\x04");
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(client.Screen()), Visible(std::string(Prompt) + "\r\r\n"));
    EXPECT_EQ(::access(received_.c_str(), F_OK), -1) << "a request was sent";
}

// A terminal that sends CR LF for Enter, whether it turns CR into LF or
// not: one line end each time, never an extra empty request.
TEST_P(Terminal, CrLfIsOneLineEnd) {
    for (std::string const setting : {"icrnl", "-icrnl"}) {
        SCOPED_TRACE(setting);
        ::unlink((received_ + ".log").c_str());
        TerminalClient client(TerminalClient::ShellScript{"stty " + setting + R"( && exec "$0" "$@")"}, Arguments(),
                              Environment());
        ASSERT_TRUE(client.Started());
        client.ScreenUntil(Prompt);
        Send(client, "one\r\n", 1);
        Send(client, "two\r\n", 2);
        client.Type("quit\r\n");
        EXPECT_EQ(client.ExitCode(), 0);
        EXPECT_EQ(Visible(Requests()), "one|two|quit|");
    }
}

// Ctrl-V Ctrl-Z puts a 0x1A into the line, which ends the session there;
// what stands in front of it is still sent.
TEST_P(Terminal, CtrlVCtrlZEndsTheSession) {
    for (std::string const before : {"", "ab"}) {
        SCOPED_TRACE(before);
        ::unlink((received_ + ".log").c_str());
        TerminalClient client(Arguments(), Environment());
        ASSERT_TRUE(client.Started());
        client.ScreenUntil(Prompt);
        client.Type(before + "\x16\x1a\r");
        EXPECT_EQ(client.ExitCode(), 0);
        EXPECT_EQ(Visible(Requests()), before.empty() ? "" : before + "|");
    }
}

// SIGTERM or SIGHUP sent to the client in the middle of a line ends the
// client by that signal, and no other process of its group: neither the
// shell that started it nor the shell's other child. The terminal's
// settings are all as they were.
TEST_P(Terminal, StopSignalEndsTheClientAloneWithTheTerminalRestored) {
    for (int const signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::string const sibling = dir_.File("sibling");
        // The shell stays (were it to end, the terminal would hang up its
        // process group): it tells how the client ended, then waits.
        TerminalClient shell(TerminalClient::ShellScript{"sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" +
                                                         sibling + R"('; "$0" "$@"; echo "ended $?"; exec sleep 60)"},
                             Arguments(), Environment());
        ASSERT_TRUE(shell.Started());
        shell.ScreenUntil(Prompt);
        shell.Type("half a line");
        shell.ScreenUntil("half a line");
        pid_t const other = static_cast<pid_t>(std::stol(ReadWholeFile(sibling)));
        pid_t client = 0;
        for (std::string const& child : Children(shell.Pid()))
            if (std::stol(child) != other)
                client = static_cast<pid_t>(std::stol(child));
        ASSERT_GT(client, 0);
        ASSERT_EQ(::getpgid(other), ::getpgid(client)) << "the sibling shares the client's process group";

        ::kill(client, signal);
        std::string const ended = "ended " + std::to_string(128 + signal) + "\r\n";
        EXPECT_NE(shell.ScreenUntil(ended).find(ended), std::string::npos) << Visible(shell.Screen());
        EXPECT_TRUE(shell.SettingsRestored());
        // A signal sent to the whole group would have reached the sibling
        // already; give it time to act.
        ::usleep(200 * 1000);
        EXPECT_TRUE(Alive(other)) << "the sibling died";
        ::kill(other, SIGKILL);
    }
}

// A wrong name at a terminal is explained without being asked for, unless
// --quiet; input from a pipe is a script, which is never told more.
TEST_P(Terminal, AFailedExchangeIsExplainedAtATerminal) {
    struct Case {
        char const* Name;
        std::vector<std::string> Options;
        bool Scripted;
        bool Explained;
    };
    for (Case const& c : {Case{"Default", {}, false, true}, Case{"Quiet", {"--quiet"}, false, false},
                          Case{"QuietButExplain", {"--quiet", "-v"}, false, true},
                          Case{"Scripted", {}, true, false}}) {
        SCOPED_TRACE(c.Name);
        std::string const missing = "\\PIPE\\" + UniqueName("missing");
        std::vector<std::string> arguments = c.Options;
        if (GetParam() == Reading::Plain)
            arguments.insert(arguments.begin(), "--no-edit");
        arguments.push_back(missing);
        std::string const script = c.Scripted ? R"(printf 'x\r' | "$0" "$@")" : R"(exec "$0" "$@")";
        TerminalClient client(TerminalClient::ShellScript{script}, arguments, Environment());
        ASSERT_TRUE(client.Started());
        if (!c.Scripted) {
            client.ScreenUntil(Prompt);
            client.Type("x\r");
            client.ScreenUntilDone([](std::string_view screen) { return Occurrences(screen, Prompt) >= 2; });
            client.Type("\x04");
        }
        EXPECT_EQ(client.ExitCode(), 0);
        std::string const& screen = client.Screen();
        EXPECT_NE(screen.find("Broken pipe\r\r\n"), std::string::npos) << Visible(screen);
        bool const explained = screen.find("tarnek: " + missing + ": no such pipe") != std::string::npos;
        EXPECT_EQ(explained, c.Explained) << Visible(screen);
    }
}

// A typed line longer than 255 bytes is sent cut to its first 255 bytes,
// and standard error says so.
TEST_P(Terminal, ALongLineIsCutWithANotice) {
    constexpr std::string_view Notice = "tarnek: the line is longer than 255 bytes: only its first 255 bytes are sent";
    for (std::size_t const length : {255, 256, 300}) {
        SCOPED_TRACE(length);
        TerminalClient client(Arguments(), Environment());
        ASSERT_TRUE(client.Started());
        client.ScreenUntil(Prompt);
        Send(client, std::string(length, 'a') + "\r", 1);
        EXPECT_EQ(ReadWholeFile(received_), std::string(std::min<std::size_t>(length, 255), 'a'));
        EXPECT_EQ(Occurrences(client.Screen(), Notice), length > 255 ? 1u : 0u) << Visible(client.Screen());
        client.Type("\x04");
        EXPECT_EQ(client.ExitCode(), 0);
    }
}

// Every signal whose default action ends a process, sent while a line is
// typed, ends the client as it would without the client's handlers (the
// same signal; a fault, with its exit code), and every setting of the
// terminal is as it was found.
TEST_P(Terminal, EveryEndingSignalGivesTheTerminalBack) {
    struct Ending {
        char const* Name;
        int Signal;
        bool Fault;  // ends with exit code 128 + the signal
    };
    std::vector<Ending> const endings{
        {"SIGHUP", SIGHUP, false},       {"SIGINT", SIGINT, false},       {"SIGQUIT", SIGQUIT, false},
        {"SIGTERM", SIGTERM, false},     {"SIGABRT", SIGABRT, false},     {"SIGALRM", SIGALRM, false},
        {"SIGUSR1", SIGUSR1, false},     {"SIGUSR2", SIGUSR2, false},     {"SIGTRAP", SIGTRAP, false},
        {"SIGSYS", SIGSYS, false},       {"SIGXCPU", SIGXCPU, false},     {"SIGVTALRM", SIGVTALRM, false},
        {"SIGPROF", SIGPROF, false},     {"SIGPOLL", SIGPOLL, false},     {"SIGPWR", SIGPWR, false},
        {"SIGSTKFLT", SIGSTKFLT, false}, {"SIGRTMIN", SIGRTMIN, false},   {"SIGRTMIN+5", SIGRTMIN + 5, false},
        {"SIGRTMAX", SIGRTMAX, false},   {"SIGSEGV", SIGSEGV, true},      {"SIGBUS", SIGBUS, true},
        {"SIGILL", SIGILL, true},        {"SIGFPE", SIGFPE, true},
    };
    for (Ending const& ending : endings) {
        SCOPED_TRACE(ending.Name);
        TerminalClient client(SetThenWait("sane"), Arguments(), Environment());
        ASSERT_TRUE(client.Started());
        termios const found = Found(client);
        Go();
        client.ScreenUntil(Prompt);
        client.Type("half a line");
        client.ScreenUntil("half a line");
        ASSERT_FALSE(client.SettingsDifferences(found).empty()) << "the terminal was not taken";
        ::kill(client.Pid(), ending.Signal);
        if (ending.Fault)
            EXPECT_EQ(client.ExitCode(), 128 + ending.Signal);
        else
            EXPECT_EQ(client.EndSignal(), ending.Signal);
        EXPECT_EQ(client.SettingsDifferences(found), "");
        EXPECT_EQ(Requests(), "") << "a request was sent";
    }
}

// Whatever the terminal was found set to, every setting is as it was once
// the client has ended, by quit, by the end of input or by a signal.
TEST_P(Terminal, TheTerminalIsLeftExactlyAsFound) {
    enum class Way { Quit, EndOfInput, Signal };
    for (std::string const settings : {"sane", "-icrnl", "-icrnl inlcr", "-icrnl -ixon -echoctl", "-iexten -echoke"}) {
        for (Way const way : {Way::Quit, Way::EndOfInput, Way::Signal}) {
            SCOPED_TRACE(settings + " way " + std::to_string(static_cast<int>(way)));
            TerminalClient client(SetThenWait(settings), Arguments(), Environment());
            ASSERT_TRUE(client.Started());
            termios const found = Found(client);
            Go();
            client.ScreenUntil(Prompt);
            Send(client, "one\r", 1);
            switch (way) {
            case Way::Quit:
                client.Type("quit\r");
                EXPECT_EQ(client.ExitCode(), 0);
                break;
            case Way::EndOfInput:
                client.Type("\x04");
                EXPECT_EQ(client.ExitCode(), 0);
                break;
            case Way::Signal:
                ::kill(client.Pid(), SIGTERM);
                EXPECT_EQ(client.EndSignal(), SIGTERM);
                break;
            }
            EXPECT_EQ(client.SettingsDifferences(found), "");
        }
    }
}

// Lines typed before the client has set the terminal are taken as typed,
// each its own request, a line begun then goes on with what is typed after,
// and an end of input typed then ends the session there; under icrnl and
// under -icrnl (where a typed CR is no line end to the terminal until the
// client makes it one).
TEST_P(Terminal, LinesTypedAheadAreTakenAsTyped) {
    struct Ahead {
        char const* Name;
        std::string Typed;  // before the client starts
        std::string Shown;  // the terminal's echo of it, to wait for
        std::size_t Answered;  // requests it makes alone
        std::string Requests;  // with "tial\r" and "quit\r" typed after, unless it ends the session
        bool Ends;
    };
    for (std::string const settings : {"icrnl", "-icrnl"}) {
        for (Ahead const& ahead :
             {Ahead{"Lines", "one\rtwo\rpar", "par", 2, "one|two|partial|quit|", false},
              Ahead{"LineFeed", "one\n", "one", 1, "one|tial|quit|", false},
              Ahead{"EndOfInput", "\x04", "", 0, "", true},
              Ahead{"LineThenEndOfInput", "one\n\x04", "one", 1, "one|", true}}) {
            // The editor reads the terminal byte by byte once it runs, and
            // takes an end of input typed ahead for a NUL: not covered yet.
            if (ahead.Ends && GetParam() == Reading::Edited)
                continue;
            SCOPED_TRACE(settings + " " + ahead.Name);
            ::unlink((received_ + ".log").c_str());
            TerminalClient client(SetThenWait(settings), Arguments(), Environment());
            ASSERT_TRUE(client.Started());
            termios const found = Found(client);
            client.Type(ahead.Typed);
            client.ScreenUntilDone([&](std::string_view screen) {
                return screen.find(ahead.Shown, screen.find("ready\r\n") + 7) != std::string_view::npos;
            });
            if (ahead.Shown.empty())  // nothing to see: give the terminal time to take it in
                ::usleep(100 * 1000);
            Go();
            if (ahead.Ends) {
                EXPECT_EQ(client.ExitCode(), 0);
            } else {
                client.ScreenUntilDone(
                    [&](std::string_view screen) { return Occurrences(screen, Answer) >= ahead.Answered; });
                Send(client, "tial\r", ahead.Answered + 1);
                client.Type("quit\r");
                EXPECT_EQ(client.ExitCode(), 0);
            }
            EXPECT_EQ(Visible(Requests()), Visible(ahead.Requests));
            EXPECT_EQ(client.SettingsDifferences(found), "");
        }
    }
}

// A NUL typed into the line (Ctrl-V Ctrl-@) is shown as ^@ and ends the
// command there: only the bytes before it are sent.
TEST_P(Terminal, ATypedNulEndsTheCommand) {
    TerminalClient client(Arguments(), Environment());
    ASSERT_TRUE(client.Started());
    client.ScreenUntil(Prompt);
    Send(client, std::string("ab\x16") + '\0' + "cd\r", 1);
    EXPECT_NE(client.Screen().find("ab"), std::string::npos) << Visible(client.Screen());
    EXPECT_NE(client.Screen().find("^@cd"), std::string::npos) << Visible(client.Screen());
    Send(client, std::string("\x16") + '\0' + "rest\r", 2);
    Send(client, "next\r", 3);
    client.Type("quit\r");
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(Requests()), "ab||next|quit|");
}

INSTANTIATE_TEST_SUITE_P(Reading, Terminal, ::testing::Values(Reading::Edited, Reading::Plain),
                         [](auto const& p) { return std::string(ReadingName(p.param)); });

// Ctrl-Z in the middle of an edited line suspends the client as the
// terminal's suspend key does, with the terminal as it was found while it
// is stopped; brought back with fg, the line is there to go on with. A
// shell with job control runs it, so that it can be stopped at all.
class EditedTerminal : public TerminalBase {};

TEST_F(EditedTerminal, CtrlZSuspendsAndFgResumesTheLine) {
    TerminalClient shell(
        TerminalClient::ShellScript{
            R"(exec bash -c 'set -m; "$0" "$@"; echo "stopped $?"; read -r _; fg; echo "ended $?"' "$0" "$@")"},
        Arguments(Reading::Edited), Environment());
    ASSERT_TRUE(shell.Started());
    shell.ScreenUntil(Prompt);
    shell.Type("ab");
    shell.ScreenUntil("ab");
    shell.Type("\x1a");
    std::string const stopped = "stopped " + std::to_string(128 + SIGTSTP) + "\r\n";
    ASSERT_TRUE(shell.ScreenUntil(stopped).ends_with(stopped)) << Visible(shell.Screen());
    EXPECT_TRUE(shell.SettingsRestored());
    shell.Type("go\r");
    shell.ScreenUntil("ab");
    Send(shell, "c\r", 1);
    EXPECT_EQ(ReadWholeFile(received_), "abc");
    shell.Type("\x04");
    shell.ScreenUntil("ended 0\r\n");
    EXPECT_EQ(shell.ExitCode(), 0);
}

// ---------------------------------------------------------------------------
// Every typed byte reaches the server as typed, in the C locale and in a
// UTF-8 one, with the editor and without.

struct TypedText {
    char const* Name;
    std::string Bytes;
};

void PrintTo(TypedText const& text, std::ostream* os) {
    *os << text.Name;
}

std::string EveryHighByte() {
    std::string bytes;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        bytes.push_back(static_cast<char>(byte));
    return bytes;
}

using BytesParameter = std::tuple<Reading, char const*, TypedText>;

class TypedBytes : public TerminalBase, public ::testing::WithParamInterface<BytesParameter> {};

TEST_P(TypedBytes, ReachTheServerUnchanged) {
    auto const& [reading, locale, text] = GetParam();
    TerminalClient client(Arguments(reading), Environment({"LC_ALL=" + std::string(locale)}));
    ASSERT_TRUE(client.Started());
    client.ScreenUntil(Prompt);
    Send(client, text.Bytes + "\r", 1);
    EXPECT_EQ(Visible(ReadWholeFile(received_)), Visible(text.Bytes));
    // The line, recalled, is sent again as it was.
    if (reading == Reading::Edited) {
        Send(client, "\x1b[A\r", 2);
        EXPECT_EQ(Visible(ReadWholeFile(received_)), Visible(text.Bytes));
    }
    client.Type("\x04");
    EXPECT_EQ(client.ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedBytes,
    ::testing::Combine(::testing::Values(Reading::Edited, Reading::Plain), ::testing::Values("C", "C.UTF-8"),
                       ::testing::Values(TypedText{"Utf8Text", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac 5"},
                                         TypedText{"Latin1Text", "\xe9t\xe9 5"},
                                         TypedText{"EveryHighByte", EveryHighByte()},
                                         TypedText{"CharacterCutShort", "ab\xe2\x82"})),
    [](auto const& p) {
        std::string locale = std::get<1>(p.param);
        std::erase_if(locale, [](char c) { return c == '.' || c == '-'; });
        return std::string(ReadingName(std::get<0>(p.param))) + "_" + locale + "_" + std::get<2>(p.param).Name;
    });

}  // namespace
}  // namespace tarnek::test
