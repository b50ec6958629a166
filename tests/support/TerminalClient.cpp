/*
 * Runs the client on a pseudo-terminal, types into its master side and gathers the output in one
 * growing string, screen_. Both constructors end in Start, which forks; after that ReadSome does
 * the reading, and the waiting methods call it until their condition holds, the terminal closes or
 * time runs out. One deadline, set at construction, covers the whole session, not each wait. Reap
 * collects the child, so a session ends with a single call of ExitCode or EndSignal.
 */
#include "tests/support/TerminalClient.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"
#include "platform/posix/calls/Transfer.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tarnek::test {

using Clock = std::chrono::steady_clock;

TerminalClient::TerminalClient(std::vector<std::string> const& arguments,
                               std::vector<std::string> const& environment, unsigned long stackLimitBytes)
    : deadline_(Clock::now() + Watchdog) {
    std::vector<std::string> words{TARNEK_CLIENT_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Start(std::move(words), environment, stackLimitBytes);
}

TerminalClient::TerminalClient(ShellScript const& script, std::vector<std::string> const& arguments,
                               std::vector<std::string> const& environment)
    : deadline_(Clock::now() + Watchdog) {
    // The word after the script becomes $0 in sh -c, so the script finds the client's path in $0
    // and the arguments in "$@".
    std::vector<std::string> words{"/bin/sh", "-c", script.Script, TARNEK_CLIENT_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Start(std::move(words), environment, 0);
}

void TerminalClient::Start(std::vector<std::string> words, std::vector<std::string> const& environment,
                           unsigned long stackLimitBytes) {
    // The settings of a new terminal, taken from one made for the purpose,
    // are given to the client's explicitly, so that the test knows them.
    int probeMaster = -1;
    int probeSlave = -1;
    CallResult made = Call("openpty", [&] { return ::openpty(&probeMaster, &probeSlave, nullptr, nullptr, nullptr); });
    if (made.Ok())
        made = TerminalSettings(probeSlave, initial_);
    if (made.Failed()) {
        ADD_FAILURE() << made.Name() << ": " << ErrorText(made.Error);
        return;
    }
    CloseDescriptor(probeMaster);
    CloseDescriptor(probeSlave);
    // argv points into the strings of words, which therefore must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = environment;
    // forkpty returns in both processes: with 0 in the child, whose standard streams are the new
    // terminal, and with the child's id in the parent.
    CallResult const forked = CallOnce("forkpty", [&] { return ::forkpty(&master_, nullptr, &initial_, nullptr); });
    pid_ = static_cast<pid_t>(forked.Value);
    if (pid_ == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // putenv keeps the pointer it is given instead of copying; settings lives until execv
        // replaces the process.
        for (std::string& setting : settings)
            ::putenv(setting.data());
        // Set in the child, so the test's own stack limit stays as it was; 0 means the limit is
        // inherited. Exit code 126 tells a failure here from a failed execv, which gives 127.
        if (stackLimitBytes != 0) {
            rlimit const limit{stackLimitBytes, stackLimitBytes};
            if (::setrlimit(RLIMIT_STACK, &limit) != 0)
                ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (forked.Failed()) {
        ADD_FAILURE() << forked.Name() << ": " << ErrorText(forked.Error);
        return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
}

TerminalClient::~TerminalClient() {
    // Reap sets pid_ to -1, so a child already collected is not signalled again. The test matters:
    // kill with -1 would reach every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        CloseDescriptor(master_);
}

void TerminalClient::Type(std::string_view keys) {
    if (CallResult const typed = WriteAll(master_, keys); typed.Failed())
        ADD_FAILURE() << "typing into the terminal: " << ErrorText(typed.Error);
}

std::string const& TerminalClient::ScreenUntil(std::string_view expected) {
    return ScreenUntilDone([&](std::string_view screen) { return screen.ends_with(expected); });
}

std::string const& TerminalClient::ScreenUntilDone(std::function<bool(std::string_view)> const& done) {
    // The condition is asked before each read and sees the whole screen, so text that has already
    // arrived needs no wait. The screen is returned even when the condition was not met, so the
    // caller still has to check it.
    while (open_ && !done(screen_) && ReadSome()) {
    }
    return screen_;
}

std::optional<int> TerminalClient::Reap() {
    // Output is drained before waiting, because a client blocked on writing to a full terminal
    // could not end.
    while (open_ && ReadSome()) {
    }
    int status = 0;
    pid_t ended = 0;
    // WNOHANG with pauses of 5 ms keeps the deadline in force, where a plain waitpid could block
    // for good.
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline_)
        ::poll(nullptr, 0, 5);
    // pid_ is kept here, so the destructor still kills and reaps the client.
    if (ended == 0) {
        ADD_FAILURE() << "the client did not end";
        return std::nullopt;
    }
    pid_ = -1;
    return status;
}

int TerminalClient::EndSignal() {
    std::optional<int> const status = Reap();
    if (!status)
        return -1;
    if (!WIFSIGNALED(*status)) {
        ADD_FAILURE() << "the client exited with " << WEXITSTATUS(*status);
        return -1;
    }
    return WTERMSIG(*status);
}

termios TerminalClient::Settings() const {
    termios settings{};
    // On Linux the master side reports the settings of the slave, so they can be read while the
    // client runs and after it has closed its end.
    if (CallResult const asked = TerminalSettings(master_, settings); asked.Failed())
        ADD_FAILURE() << asked.Name() << ": " << ErrorText(asked.Error);
    return settings;
}

bool TerminalClient::SettingsRestored() const {
    return SettingsDifferences(initial_).empty();
}

std::string TerminalClient::SettingsDifferences(termios const& expected) const {
    termios const now = Settings();
    std::string differences;
    // Only fields that differ add text, and an empty result means equal settings, as
    // SettingsRestored relies on. A c_lflag of 1 where 3 was expected gives "c_lflag: 1, expected
    // 3; ".
    auto const compare = [&](std::string const& name, unsigned long is, unsigned long was) {
        if (is != was)
            differences += name + ": " + std::to_string(is) + ", expected " + std::to_string(was) + "; ";
    };
    compare("c_iflag", now.c_iflag, expected.c_iflag);
    compare("c_oflag", now.c_oflag, expected.c_oflag);
    compare("c_cflag", now.c_cflag, expected.c_cflag);
    compare("c_lflag", now.c_lflag, expected.c_lflag);
    for (std::size_t i = 0; i < NCCS; ++i)
        compare("c_cc[" + std::to_string(i) + "]", now.c_cc[i], expected.c_cc[i]);
    return differences;
}

int TerminalClient::ExitCode() {
    std::optional<int> const reaped = Reap();
    if (!reaped)
        return -1;
    int const status = *reaped;
    // Exit codes lie between 0 and 255, so the -1 returned here and above cannot be mistaken for
    // one.
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the client ended by signal " << WTERMSIG(status);
        return -1;
    }
    return WEXITSTATUS(status);
}

// False once nothing more can come: the slave closed, or time ran out.
namespace {

// AddressSanitizer announces, once per process, that it cannot follow the
// editor's own stack (a switch of contexts). The notice is the sanitizer's,
// not the client's, and appears only in sanitized builds; a real report
// still fails the run through the client's exit code.
void DropSanitizerNotice(std::string& screen) {
#if defined(TARNEK_SANITIZED)
    constexpr std::string_view Notice =
        "WARNING: ASan doesn't fully support makecontext/swapcontext functions and may produce false positives in "
        "some cases!\r\n";
    std::size_t const at = screen.find(Notice);
    if (at == std::string::npos)
        return;
    // The notice begins with "==PID==".
    std::size_t start = at;
    // In "x==42==WARNING..." the notice is found at 7, the second "==" at 5 and the first at 1, so
    // the erasure starts at 1 and leaves "x". The test for at >= 2 keeps at - 2 from wrapping
    // round.
    if (std::size_t const marker = at >= 2 ? screen.rfind("==", at - 2) : std::string::npos;
        marker != std::string::npos && marker > 0)
        if (std::size_t const first = screen.rfind("==", marker - 1); first != std::string::npos)
            start = first;
    screen.erase(start, at + Notice.size() - start);
#else
    (void)screen;
#endif
}

}  // namespace

// True means that the caller may try again, not that text has arrived.
bool TerminalClient::ReadSome() {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
        ADD_FAILURE() << "watchdog: the terminal showed only \"" << Visible(screen_) << "\"";
        return false;
    }
    pollfd watched{master_, POLLIN, 0};
    // A timeout or an interrupted poll comes back as true; the next call finds no time left and
    // reports the watchdog.
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0)
        return true;
    std::array<char, 1024> chunk{};
    CallResult const got = CallOnce("read", [&] { return ::read(master_, chunk.data(), chunk.size()); });
    if (got.Value > 0) {
        screen_.append(chunk.data(), static_cast<std::size_t>(got.Value));
        // The whole screen is searched, not just the new chunk, since the notice may arrive split
        // over several reads.
        DropSanitizerNotice(screen_);
        return true;
    }
    if (got.Error == EINTR)
        return true;
    open_ = false;  // EIO: every slave descriptor has closed
    return false;
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa". The search advances by the length of
    // part, so part must not be empty.
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}  // namespace tarnek::test
