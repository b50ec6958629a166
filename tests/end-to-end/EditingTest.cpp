// Line editing and history at a terminal: the real tarnek in a
// pseudo-terminal, keys typed as a terminal emulator sends them.

#include "tests/support/ChildProcess.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/TerminalClient.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <optional>
#include <string_view>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

constexpr std::string_view Up = "\x1b[A";
constexpr std::string_view Left = "\x1b[D";
constexpr std::string_view EndOfInputKey = "\x04";
// What the screen shows at the end of each reply: the client's CR LF, with
// the terminal's LF-to-CR-LF output processing, and the next prompt. (An
// echoed Enter is a plain CR LF.)
constexpr std::string_view Answer = "\r\r\nEnter command : ";

std::vector<std::string> FilesIn(std::string const& directory) {
    std::vector<std::string> names;
    DIR* const listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return names;
    while (dirent const* entry = ::readdir(listing))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

unsigned ModeOf(std::string const& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

class Editing : public ::testing::Test {
protected:
    void SetUp() override {
        TARNEK_SKIP_UNLESS_LINUX("a pseudo-terminal is Linux's");
#ifndef TARNEK_EDITING_BUILT
        GTEST_SKIP() << "tarnek was built without libedit's header (libedit-dev): no line editing to test";
#endif
        name_ = AbstractName("editing");
        received_ = dir_.File("received");
        ::mkdir(dir_.File("home").c_str(), 0700);
        // Each request is kept in a file (replacing the previous one), and
        // answered "ok".
        server_.emplace(std::vector<std::string>{name_, "--exec", "/bin/sh", "-c", R"(cat > "$1" && printf ok)",
                                                 "sh", received_});
        ASSERT_TRUE(server_->Ready());
    }

    // A fresh home and state directory, and a terminal that has arrow keys.
    std::vector<std::string> Environment(std::vector<std::string> more = {}) const {
        more.push_back("TERM=xterm");
        more.push_back("HOME=" + dir_.File("home"));
        more.push_back("XDG_STATE_HOME=" + StateDirectory());
        return more;
    }

    std::string StateDirectory() const { return dir_.File("state"); }
    std::string HistoryDirectory() const { return StateDirectory() + "/tarnek"; }

    // Types `keys` and waits until the screen shows the `n`-th answer and
    // the prompt after it. (Keys typed before the prompt shows reach a
    // terminal that is not yet in editing mode, as they would for a person.)
    void Send(TerminalClient& client, std::string_view keys, std::size_t n) {
        client.Type(keys);
        client.ScreenUntilDone([&](std::string_view screen) {
            return Occurrences(screen, Answer) >= n && screen.ends_with(Answer);
        });
        ASSERT_EQ(Occurrences(client.Screen(), Answer), n) << Visible(client.Screen());
    }

    std::string Received() const { return Visible(ReadWholeFile(received_)); }

    TempDirectory dir_;
    std::string name_;
    std::string received_;
    std::optional<ServerProcess> server_;
};

TEST_F(Editing, RecalledLineEditedInTheMiddleIsSentAsEdited) {
    TerminalClient client({name_}, Environment());
    ASSERT_TRUE(client.Started());
    client.ScreenUntil("Enter command : ");

    Send(client, "hello world\r", 1);
    EXPECT_EQ(Received(), "hello world");

    std::string keys(Up);
    for (int i = 0; i < 5; ++i)
        keys += Left;
    Send(client, keys + "big \r", 2);
    EXPECT_EQ(Received(), "hello big world");

    client.Type(EndOfInputKey);
    EXPECT_EQ(client.ExitCode(), 0);
}

// A session at a terminal says before its first prompt when it is plain,
// without connecting, that nothing listens at the name yet; a socket file
// whose server may be gone cannot be told so, and --quiet keeps it back.
TEST_F(Editing, SessionSaysAtItsStartWhenNothingServesTheName) {
    std::string const stale = dir_.File("stale.sock");
    {
        int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        stale.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
        ::close(fd);  // bound, never listened on: the file stays
    }
    std::string const nobody = AbstractName("nobody");
    std::string const missing = dir_.File("missing.sock");
    struct {
        char const* Name;
        std::vector<std::string> Arguments;
        std::string Said;  // before the first prompt
    } const cases[] = {
        {"ServedPipe", {name_}, ""},
        {"PipeNobodyHolds", {nobody}, nobody},
        {"MissingPath", {missing}, missing},
        {"QuietMissingPath", {"--quiet", missing}, ""},
        {"StaleSocketFile", {stale}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        TerminalClient client(c.Arguments, Environment());
        ASSERT_TRUE(client.Started());
        std::string const expected =
            (c.Said.empty() ? std::string()
                            : "tarnek: " + c.Said +
                                  ": nothing listens at this name yet: each command will be answered Broken pipe "
                                  "until a server does\r\n") +
            "Enter command : ";
        EXPECT_EQ(Visible(client.ScreenUntil("Enter command : ")), Visible(expected));
        client.Type(EndOfInputKey);
        EXPECT_EQ(client.ExitCode(), 0);
    }
}

// The library needs far more stack than the client's own code; it runs on
// a stack of its own, so the session fits a 16 KB process stack.
TEST_F(Editing, EditedSessionRunsWithin16KilobytesOfStack) {
    TerminalClient client({name_}, Environment(), 16 * 1024);
    ASSERT_TRUE(client.Started());
    client.ScreenUntil(Prompt);

    Send(client, "deep\r", 1);
    Send(client, "\x12" "de\r", 2);
    EXPECT_EQ(Received(), "deep");
    client.Type("quit\r");
    EXPECT_EQ(client.ExitCode(), 0);
}

// Ctrl-C (and Ctrl-\\) in the middle of an edited line ends the client by
// SIGINT (SIGQUIT), as without the editor, and the terminal is left with
// every setting as it was found.
TEST_F(Editing, CtrlCEndsByTheSignalWithTheTerminalRestored) {
    struct Key {
        char const* Typed;
        int Signal;
    };
    for (Key const key : {Key{"\x03", SIGINT}, Key{"\x1c", SIGQUIT}}) {
        SCOPED_TRACE(key.Signal);
        // No core file of the quit.
        TerminalClient client(TerminalClient::ShellScript{R"(ulimit -c 0; exec "$0" "$@")"}, {name_}, Environment());
        ASSERT_TRUE(client.Started());
        client.ScreenUntil(Prompt);
        client.Type("half a line");
        client.ScreenUntil("half a line");
        client.Type(key.Typed);
        EXPECT_EQ(client.EndSignal(), key.Signal);
        EXPECT_TRUE(client.SettingsRestored());
        EXPECT_EQ(::access(received_.c_str(), F_OK), -1) << "a request was sent";
    }
}

TEST_F(Editing, CtrlDInsideALineDeletesTheCharacterUnderTheCursor) {
    TerminalClient client({name_}, Environment());
    ASSERT_TRUE(client.Started());
    client.ScreenUntil("Enter command : ");

    Send(client, "abc" + std::string(Left) + std::string(Left) + std::string(EndOfInputKey) + "\r", 1);
    EXPECT_EQ(Received(), "ac");

    client.Type(EndOfInputKey);
    EXPECT_EQ(client.ExitCode(), 0);
}

TEST_F(Editing, CtrlRFindsAnEarlierLine) {
    TerminalClient client({name_}, Environment());
    ASSERT_TRUE(client.Started());
    client.ScreenUntil("Enter command : ");

    Send(client, "alpha one\r", 1);
    Send(client, "beta two\r", 2);
    Send(client, "\x12" "alp\r", 3);
    EXPECT_EQ(Received(), "alpha one");

    client.Type(EndOfInputKey);
    EXPECT_EQ(client.ExitCode(), 0);
}

TEST_F(Editing, HistorySurvivesARestartWithoutBlankLedOrEmptyLines) {
    {
        TerminalClient client({name_}, Environment());
        ASSERT_TRUE(client.Started());
        client.ScreenUntil("Enter command : ");
        Send(client, "first\r", 1);
        Send(client, " secret one\r", 2);
        Send(client, "\tsecret two\r", 3);  // Tab inserts itself: nothing completes
        Send(client, "\r", 4);
        Send(client, "second\r", 5);
        client.Type(EndOfInputKey);
        EXPECT_EQ(client.ExitCode(), 0);
    }
    EXPECT_EQ(ModeOf(HistoryDirectory()), 0700u);
    std::vector<std::string> const files = FilesIn(HistoryDirectory());
    ASSERT_EQ(files.size(), 1u);
    std::string const file = HistoryDirectory() + "/" + files[0];
    EXPECT_EQ(ModeOf(file), 0600u);
    std::string const kept = ReadWholeFile(file);
    EXPECT_NE(kept.find("first"), std::string::npos) << Visible(kept);
    EXPECT_NE(kept.find("second"), std::string::npos) << Visible(kept);
    EXPECT_EQ(kept.find("secret"), std::string::npos) << Visible(kept);

    // The same pipe, named in other letters: the same history. Up, Up
    // reaches the oldest line kept; a third Up finds nothing older.
    std::string lower = name_;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    TerminalClient again({lower}, Environment());
    ASSERT_TRUE(again.Started());
    again.ScreenUntil("Enter command : ");
    Send(again, std::string(Up) + std::string(Up) + std::string(Up) + "\r", 1);
    EXPECT_EQ(Received(), "first");
    again.Type(EndOfInputKey);
    EXPECT_EQ(again.ExitCode(), 0);
}

// Bytes the locale reads as characters and bytes it cannot read come back
// from the history file as they were typed.
TEST_F(Editing, HistoryFileKeepsEveryByte) {
    std::string const typed = "caf\xc3\xa9 \xe9t\xe9 \xff";
    for (char const* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        {
            TerminalClient client({name_}, Environment({std::string("LC_ALL=") + locale}));
            ASSERT_TRUE(client.Started());
            client.ScreenUntil(Prompt);
            Send(client, typed + "\r", 1);
            client.Type(EndOfInputKey);
            EXPECT_EQ(client.ExitCode(), 0);
        }
        WriteWholeFile(received_, "");
        TerminalClient again({name_}, Environment({std::string("LC_ALL=") + locale}));
        ASSERT_TRUE(again.Started());
        again.ScreenUntil(Prompt);
        Send(again, std::string(Up) + "\r", 1);
        EXPECT_EQ(Received(), Visible(typed));
        again.Type(EndOfInputKey);
        EXPECT_EQ(again.ExitCode(), 0);
    }
}

TEST_F(Editing, HistoryKeepsTheLast1000Lines) {
    constexpr int Lines = 1010;
    // An echoing server, quicker than one program per request.
    std::string const echoName = name_ + "-ECHO";
    ServerProcess echo({echoName});
    ASSERT_TRUE(echo.Ready());
    TerminalClient client({echoName}, Environment());
    ASSERT_TRUE(client.Started());
    client.ScreenUntil("Enter command : ");
    for (int batch = 0; batch < Lines; batch += 101) {
        std::string keys;
        int const end = std::min(batch + 101, Lines);
        for (int i = batch; i < end; ++i)
            keys += "line-" + std::to_string(i) + "\r";
        Send(client, keys, static_cast<std::size_t>(end));
    }
    client.Type(EndOfInputKey);
    EXPECT_EQ(client.ExitCode(), 0);

    std::vector<std::string> const files = FilesIn(HistoryDirectory());
    ASSERT_EQ(files.size(), 1u);
    std::string const kept = ReadWholeFile(HistoryDirectory() + "/" + files[0]);
    // One line of the library's own heading, then one line per command.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1 + 1000);
    EXPECT_EQ(kept.find("\nline-9\n"), std::string::npos) << "the oldest lines are gone";
    EXPECT_NE(kept.find("\nline-10\n"), std::string::npos);
    EXPECT_NE(kept.find("\nline-1009\n"), std::string::npos);
}

TEST_F(Editing, NoHistoryKeepsNothingOnDiskButRecallsWithinTheSession) {
    TerminalClient client({"--no-history", name_}, Environment());
    ASSERT_TRUE(client.Started());
    client.ScreenUntil("Enter command : ");
    Send(client, "first\r", 1);
    Send(client, std::string(Up) + "\r", 2);
    EXPECT_EQ(Received(), "first");
    client.Type(EndOfInputKey);
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_TRUE(FilesIn(HistoryDirectory()).empty());
}

// ---------------------------------------------------------------------------
// Without the editor the terminal reads plainly: its own echo, and arrow
// keys arrive as the bytes they are.

struct PlainCase {
    char const* Name;
    std::vector<std::string> Options;
    std::vector<std::string> Environment;
};

void PrintTo(PlainCase const& c, std::ostream* os) {
    *os << c.Name;
}

class PlainRead : public Editing, public ::testing::WithParamInterface<PlainCase> {
protected:
    // For a case run under a shell: what the case preloads is for the
    // client alone (a sanitized build's preload library needs the
    // sanitizer's run-time, which the shell lacks), so it reaches the shell
    // as TARNEK_TEST_PRELOAD and ShellRunsClient sets it for the client.
    std::vector<std::string> ShellEnvironment() const {
        std::vector<std::string> environment = GetParam().Environment;
        for (std::string& entry : environment)
            if (entry.starts_with("LD_PRELOAD="))
                entry = "TARNEK_TEST_PRELOAD=" + entry.substr(std::string_view("LD_PRELOAD=").size());
        return Environment(environment);
    }
    static constexpr std::string_view ShellRunsClient = R"(env LD_PRELOAD="$TARNEK_TEST_PRELOAD" "$0" "$@")";
};

TEST_P(PlainRead, SendsTheKeysAsTypedAndKeepsNoHistory) {
    std::vector<std::string> arguments = GetParam().Options;
    arguments.push_back(name_);
    TerminalClient client(arguments, Environment(GetParam().Environment));
    ASSERT_TRUE(client.Started());
    EXPECT_EQ(Visible(client.ScreenUntil("Enter command : ")), "Enter command : ");

    Send(client, "abc" + std::string(Left) + "X\r", 1);
    EXPECT_EQ(Received(), Visible("abc\x1b[DX"));
    // The terminal echoes the escape as ^[; nothing redraws the line.
    EXPECT_EQ(Visible(client.Screen()), Visible("Enter command : abc^[[DX\r\nok\r\r\nEnter command : "));

    client.Type(EndOfInputKey);
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_TRUE(FilesIn(HistoryDirectory()).empty());
}

// Whatever the terminal sends for Enter (CR, CR LF or LF), and whether or
// not it turns CR into LF (stty icrnl, -icrnl): one request per line, never
// an extra empty one, and the terminal is left as it was found.
TEST_P(PlainRead, EveryEnterIsOneLineEnd) {
    for (std::string const setting : {"icrnl", "-icrnl"}) {
        for (std::string const enter : {"\r", "\r\n", "\n"}) {
            SCOPED_TRACE(setting + " " + Visible(enter));
            std::vector<std::string> arguments = GetParam().Options;
            arguments.push_back(name_);
            TerminalClient client(TerminalClient::ShellScript{"stty " + setting + " && exec " +
                                                              std::string(ShellRunsClient)},
                                  arguments, ShellEnvironment());
            ASSERT_TRUE(client.Started());
            client.ScreenUntil("Enter command : ");
            Send(client, "one" + enter, 1);
            EXPECT_EQ(Received(), "one");
            Send(client, "two" + enter, 2);
            EXPECT_EQ(Received(), "two");
            client.Type("quit" + enter);
            EXPECT_EQ(client.ExitCode(), 0);
            EXPECT_EQ(Received(), "quit");
            EXPECT_EQ(Occurrences(client.Screen(), "ok\r\r\n"), 3u) << Visible(client.Screen());
            // The terminal echoes a typed LF as the CR it hands over.
            EXPECT_EQ(Occurrences(client.Screen(), "^M"), enter.ends_with('\n') ? 3u : 0u) << Visible(client.Screen());
            termios const left = client.Settings();
            EXPECT_EQ(left.c_iflag & (ICRNL | INLCR | IGNCR), setting == "icrnl" ? ICRNL : 0u);
            EXPECT_EQ(left.c_cc[VEOL], 0);
            if (setting == "icrnl") {
                EXPECT_TRUE(client.SettingsRestored());
            }
        }
    }
}

// Ctrl-C, Ctrl-\\ and SIGTERM while a line is typed end the client by the
// signal, with every setting of the terminal as it was found.
TEST_P(PlainRead, StopSignalsLeaveTheTerminalAsFound) {
    struct Stop {
        char const* Typed;  // else the signal is sent
        int Signal;
    };
    for (Stop const stop : {Stop{"\x03", SIGINT}, Stop{"\x1c", SIGQUIT}, Stop{nullptr, SIGTERM}}) {
        SCOPED_TRACE(stop.Signal);
        std::vector<std::string> arguments = GetParam().Options;
        arguments.push_back(name_);
        // No core file of the quit.
        TerminalClient client(TerminalClient::ShellScript{"ulimit -c 0; exec " + std::string(ShellRunsClient)},
                              arguments, ShellEnvironment());
        ASSERT_TRUE(client.Started());
        client.ScreenUntil("Enter command : ");
        client.Type("half a line");
        client.ScreenUntil("half a line");
        EXPECT_FALSE(client.SettingsRestored()) << "the terminal was not taken";
        if (stop.Typed != nullptr)
            client.Type(stop.Typed);
        else
            ::kill(client.Pid(), stop.Signal);
        EXPECT_EQ(client.EndSignal(), stop.Signal);
        EXPECT_TRUE(client.SettingsRestored());
        EXPECT_EQ(::access(received_.c_str(), F_OK), -1) << "a request was sent";
    }
}

// Ctrl-Z stops the client with the terminal as it was found; brought back
// with fg, a CR LF is one line end again. A shell with job control runs it,
// so that it can be stopped at all.
TEST_P(PlainRead, CtrlZGivesTheTerminalBackUntilFg) {
    std::vector<std::string> arguments = GetParam().Options;
    arguments.push_back(name_);
    TerminalClient shell(
        TerminalClient::ShellScript{
            "exec bash -c 'set -m; " + std::string(ShellRunsClient) +
            R"(; echo "stopped $?"; read -r _; fg; echo "ended $?"' "$0" "$@")"},
        arguments, ShellEnvironment());
    ASSERT_TRUE(shell.Started());
    shell.ScreenUntil("Enter command : ");
    shell.Type("\x1a");
    std::string const stopped = "stopped " + std::to_string(128 + SIGTSTP) + "\r\n";
    ASSERT_TRUE(shell.ScreenUntil(stopped).ends_with(stopped)) << Visible(shell.Screen());
    EXPECT_TRUE(shell.SettingsRestored());
    shell.Type("go\r");
    // Continued, the client takes the terminal again before it reads on.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell.SettingsRestored() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(shell.SettingsRestored()) << "the terminal was not taken again";
    Send(shell, "one\r\n", 1);
    EXPECT_EQ(Received(), "one");
    shell.Type(EndOfInputKey);
    shell.ScreenUntil("ended 0\r\n");
    EXPECT_EQ(shell.ExitCode(), 0);
    EXPECT_EQ(Occurrences(shell.Screen(), Answer), 1u) << Visible(shell.Screen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainRead,
    ::testing::Values(PlainCase{"NoEditOption", {"--no-edit"}, {}},
                      PlainCase{"LibraryMissing", {}, {"LD_PRELOAD=" TARNEK_WITHOUT_EDIT_LIBRARY}}),
    [](auto const& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------
// A history directory that someone else could reach into is not used.

struct UnsafeCase {
    char const* Name;
    bool SymbolicLink;  // else a directory open to everyone
};

void PrintTo(UnsafeCase const& c, std::ostream* os) {
    *os << c.Name;
}

class UnsafeHistory : public Editing, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeHistory, IsRefusedWithOneLineAndEditingGoesOn) {
    ::mkdir(StateDirectory().c_str(), 0700);
    std::string const elsewhere = dir_.File("elsewhere");
    ::mkdir(elsewhere.c_str(), 0777);
    ::chmod(elsewhere.c_str(), 0777);
    if (GetParam().SymbolicLink) {
        ::chmod(elsewhere.c_str(), 0700);
        ASSERT_EQ(::symlink(elsewhere.c_str(), HistoryDirectory().c_str()), 0);
    } else {
        ::mkdir(HistoryDirectory().c_str(), 0700);
        ::chmod(HistoryDirectory().c_str(), 0777);
    }

    TerminalClient client({name_}, Environment());
    ASSERT_TRUE(client.Started());
    client.ScreenUntil("Enter command : ");
    EXPECT_NE(client.Screen().find("tarnek: history not kept: "), std::string::npos) << Visible(client.Screen());
    Send(client, "x" + std::string(Left) + "w\r", 1);
    EXPECT_EQ(Received(), "wx");
    client.Type(EndOfInputKey);
    EXPECT_EQ(client.ExitCode(), 0);

    EXPECT_TRUE(FilesIn(elsewhere).empty());
    if (!GetParam().SymbolicLink) {
        EXPECT_TRUE(FilesIn(HistoryDirectory()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeHistory,
                         ::testing::Values(UnsafeCase{"OpenToEveryone", false}, UnsafeCase{"SymbolicLink", true}),
                         [](auto const& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace tarnek::test
