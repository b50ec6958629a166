// Interactive use of the real tarnek through a pseudo-terminal left in its
// default state: canonical input, echo, and output post-processing.

#include "platform/posix/SystemCall.h"
#include "platform/posix/Transfer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using Clock = std::chrono::steady_clock;

// tarnek with the slave side of a new pseudo-terminal as its standard
// input, output and error (and controlling terminal); the test holds the
// master side, as a terminal emulator would.
class TerminalClient {
public:
    explicit TerminalClient(std::string const& pipeName) : deadline_(Clock::now() + Watchdog) {
        std::string program = TARNEK_CLIENT_PATH;
        std::string name = pipeName;
        std::array<char*, 3> argv{program.data(), name.data(), nullptr};
        CallResult const forked = CallOnce([&] { return ::forkpty(&master_, nullptr, nullptr, nullptr); });
        pid_ = static_cast<pid_t>(forked.Value);
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (forked.Failed()) {
            ADD_FAILURE() << "forkpty: " << std::strerror(forked.Error);
            return;
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    }
    TerminalClient(TerminalClient const&) = delete;
    TerminalClient& operator=(TerminalClient const&) = delete;
    ~TerminalClient() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    bool Started() const { return pid_ > 0; }

    void Type(std::string_view keys) {
        if (CallResult const typed = WriteAll(master_, keys); typed.Failed())
            ADD_FAILURE() << "typing into the terminal: " << std::strerror(typed.Error);
    }

    // Everything the terminal has shown so far, once it ends with
    // `expected`, or as far as it got when the watchdog fires or the
    // terminal closes.
    std::string const& ScreenUntil(std::string_view expected) {
        while (open_ && !std::string_view(screen_).ends_with(expected) && ReadSome()) {
        }
        return screen_;
    }

    // Reads the rest of the screen until the slave side closes, then reaps
    // the client.
    int ExitCode() {
        while (open_ && ReadSome()) {
        }
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline_)
            ::poll(nullptr, 0, 5);
        if (ended == 0) {
            ADD_FAILURE() << "the client did not end";
            return -1;
        }
        pid_ = -1;
        if (!WIFEXITED(status)) {
            ADD_FAILURE() << "the client ended by signal " << WTERMSIG(status);
            return -1;
        }
        return WEXITSTATUS(status);
    }

    std::string const& Screen() const { return screen_; }

private:
    // False once nothing more can come: the slave closed, or time ran out.
    bool ReadSome() {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) {
            ADD_FAILURE() << "watchdog: the terminal showed only \"" << Visible(screen_) << "\"";
            return false;
        }
        pollfd watched{master_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left)) <= 0)
            return true;
        std::array<char, 1024> chunk{};
        CallResult const got = CallOnce([&] { return ::read(master_, chunk.data(), chunk.size()); });
        if (got.Value > 0) {
            screen_.append(chunk.data(), static_cast<std::size_t>(got.Value));
            return true;
        }
        if (got.Error == EINTR)
            return true;
        open_ = false;  // EIO: every slave descriptor has closed
        return false;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool open_ = true;
    std::string screen_;
    Clock::time_point deadline_;
};

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        TARNEK_SKIP_UNLESS_LINUX("a pseudo-terminal is Linux's; a Windows console cannot be had under Wine");
        name_ = "\\PIPE\\" + UniqueName("terminal");
        received_ = dir_.File("received");
        // Each request is kept in a file (replacing the previous one), and
        // answered "ok".
        server_.emplace(std::vector<std::string>{name_, "--exec", "/bin/sh", "-c", R"(cat > "$1" && printf ok)",
                                                 "sh", received_});
        ASSERT_TRUE(server_->Ready());
    }

    TempDirectory dir_;
    std::string name_;
    std::string received_;
    std::optional<ServerProcess> server_;
};

TEST_F(Terminal, EnterEndsACommandWithoutALineEndInTheRequest) {
    TerminalClient client(name_);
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

TEST_F(Terminal, EmptyEnterSendsAnEmptyRequest) {
    TerminalClient client(name_);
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

TEST_F(Terminal, EndOfFileKeyAtThePromptEndsWithoutSending) {
    TerminalClient client(name_);
    ASSERT_TRUE(client.Started());

    EXPECT_EQ(Visible(client.ScreenUntil(Prompt)), Visible(Prompt));
    // Ctrl-D on an empty line is an end of input; the terminal does not
    // echo it.
    client.Type("\x04");
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(client.Screen()), Visible(Prompt));
    EXPECT_EQ(::access(received_.c_str(), F_OK), -1) << "a request was sent";
}

}  // namespace
}  // namespace tarnek::test
