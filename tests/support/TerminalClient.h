#pragma once
// tarnek with the slave side of a new pseudo-terminal as its standard
// input, output and error (and controlling terminal); the test holds the
// master side, as a terminal emulator would.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace tarnek::test {

class TerminalClient {
public:
    // `arguments` follow the program name; `environment` holds NAME=VALUE
    // entries set for the client in addition to the test's own; a nonzero
    // `stackLimitBytes` becomes the client's RLIMIT_STACK.
    explicit TerminalClient(std::vector<std::string> const& arguments,
                            std::vector<std::string> const& environment = {}, unsigned long stackLimitBytes = 0);
    explicit TerminalClient(std::string const& pipeName) : TerminalClient(std::vector<std::string>{pipeName}) {}
    // /bin/sh -c `script`, with the client's path as $0 and `arguments` as
    // $1...; the script ends with `exec "$0" "$@"` to become the client, in
    // the process group it made.
    struct ShellScript {
        std::string Script;
    };
    TerminalClient(ShellScript const& script, std::vector<std::string> const& arguments,
                   std::vector<std::string> const& environment);
    TerminalClient(TerminalClient const&) = delete;
    TerminalClient& operator=(TerminalClient const&) = delete;
    ~TerminalClient();

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    void Type(std::string_view keys);

    // Everything the terminal has shown so far, once it ends with
    // `expected`, or as far as it got when the watchdog fires or the
    // terminal closes.
    std::string const& ScreenUntil(std::string_view expected);

    // As ScreenUntil, until `done` holds for the whole screen.
    std::string const& ScreenUntilDone(std::function<bool(std::string_view)> const& done);

    // Reads the rest of the screen until the slave side closes, then reaps
    // the client; its exit code, or -1 (a test failure) if it did not exit.
    int ExitCode();

    // As ExitCode, for a client expected to end by a signal: the signal, or
    // -1 (a test failure) if it exited.
    int EndSignal();

    // The terminal's settings as the client left them: true when they are
    // all as they were before the client started.
    bool SettingsRestored() const;

    // How the terminal's settings now differ from `expected` (every flag
    // word and every control character), one "name: now, expected" item
    // each; empty when they are the same.
    std::string SettingsDifferences(termios const& expected) const;

    // The terminal's settings now.
    termios Settings() const;

    std::string const& Screen() const { return screen_; }

private:
    void Start(std::vector<std::string> words, std::vector<std::string> const& environment,
               unsigned long stackLimitBytes);
    bool ReadSome();
    // Reaps the client: its wait status, or nullopt (a test failure).
    std::optional<int> Reap();

    termios initial_{};  // a new terminal's settings, which the client gets
    int master_ = -1;
    pid_t pid_ = -1;
    bool open_ = true;
    std::string screen_;
    std::chrono::steady_clock::time_point deadline_;
};

// How often `part` occurs in `text`.
std::size_t Occurrences(std::string_view text, std::string_view part);

}  // namespace tarnek::test
