#pragma once
// Runs real programs for the end-to-end tests: a child with chosen standard
// streams, its output collected, and a watchdog so that a hung child fails
// the test instead of hanging it. ServerProcess keeps a tarnek-server
// running for the length of one test.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/posix/calls/UniqueFd.h"

namespace tarnek::test {

// Long enough for any healthy run on a loaded machine; a child still busy
// after this is taken to be hung.
inline constexpr std::chrono::seconds Watchdog{20};

enum class InputKind {
    DevNull,  // /dev/null
    Closed,   // descriptor 0 not open
    Bytes,    // Options::InputBytes, from a regular file
    Pipe,     // a pipe whose writing end the caller holds (WriteInput/CloseInput)
    Descriptor,  // a copy of Options::InputDescriptor, which stays the caller's
};

enum class OutputKind {
    Capture,     // a pipe, collected into Outcome::Output
    File,        // the file Options::OutputPath (created or truncated)
    Closed,      // descriptor 1 not open
    ReaderGone,  // a pipe whose reading end is already closed
    Descriptor,  // a copy of Options::OutputDescriptor, which stays the caller's
};

enum class ErrorKind {
    Capture,     // a pipe, collected into Outcome::Errors
    Inherit,     // the test's own standard error
    Descriptor,  // a copy of ChildOptions::ErrorDescriptor, which stays the caller's
};

struct ChildOptions {
    std::vector<std::string> Arguments;  // [0] is the program's path
    InputKind Input = InputKind::DevNull;
    std::string InputBytes;
    OutputKind Output = OutputKind::Capture;
    std::string OutputPath;
    ErrorKind Errors = ErrorKind::Capture;
    std::optional<unsigned long> StackLimitBytes;  // RLIMIT_STACK, soft and hard
    std::optional<unsigned long> FileSizeLimitBytes;  // RLIMIT_FSIZE, soft and hard
    std::optional<unsigned long> DescriptorLimit;     // RLIMIT_NOFILE, soft and hard
    std::string WorkingDirectory;                  // empty: the test's own
    int InputDescriptor = -1;                      // for InputKind::Descriptor
    int OutputDescriptor = -1;                     // for OutputKind::Descriptor
    int ErrorDescriptor = -1;                      // for ErrorKind::Descriptor
    std::chrono::seconds WatchdogLimit = Watchdog; // for runs known to be long
};

// In a child about to exec a program under a stack limit: turns off the
// random gap the kernel leaves below the initial stack (up to 8 KB of it on
// x86-64, taken from the same limit), so that the limit bounds what the
// program itself uses, the same in every run. Where the system has no such
// setting, nothing is done. Safe between fork and exec.
void StackAtItsUsualPlace();

struct Outcome {
    bool Exited = false;   // ended by exit(); ExitCode is valid
    int ExitCode = -1;
    int Signal = 0;        // the signal that ended it, if any
    bool TimedOut = false; // the watchdog had to kill it
    std::chrono::microseconds CpuTime{0};  // user plus system time of the child
    std::string Output;
    std::string Errors;
};

class ChildProcess {
public:
    // Starts the child; a failure to start (exec included) is a test
    // failure reported here, after which Running() is false.
    explicit ChildProcess(ChildOptions const& options);
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    // Kills and reaps a child that was never waited for.
    ~ChildProcess();

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // For InputKind::Pipe. WriteInput returns false if the child no longer
    // reads its input.
    bool WriteInput(std::string_view bytes);
    void CloseInput();

    // Reads captured output until `expected` ends it or the watchdog fires.
    // Returns everything read so far; it is also kept for Wait's Outcome.
    std::string const& ReadOutputUntil(std::string_view expected);

    // As ReadOutputUntil, until at least `length` bytes have been read.
    std::string const& ReadOutputUntilLength(std::size_t length);

    // As ReadOutputUntil, until `done` holds for everything read so far.
    std::string const& ReadOutputUntilDone(std::function<bool(std::string_view)> const& done);

    // Closes the reading end of captured output: from now on the child
    // writes to a pipe whose reader has gone.
    void CloseOutput();

    // Closes the input pipe, collects the rest of the output and reaps the
    // child, killing it if it outlives the watchdog.
    Outcome Wait();

private:
    void CollectOnce(int timeoutMilliseconds);

    pid_t pid_ = -1;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd errors_;
    std::string outputBytes_;
    std::string errorBytes_;
    std::chrono::steady_clock::time_point deadline_;
};

// Runs a child to its end with the given options.
Outcome RunChild(ChildOptions const& options);

// The client run once, to its end, with `arguments`: `input` on its
// standard input (nothing given: /dev/null), and `environment` settings
// (NAME=VALUE) put before it through env. A client that hangs or is ended
// by a signal fails the test.
Outcome RunClientOnce(std::vector<std::string> const& arguments, std::optional<std::string_view> input = std::nullopt,
                      std::vector<std::string> const& environment = {});

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDirectory {
public:
    TempDirectory();
    TempDirectory(TempDirectory const&) = delete;
    TempDirectory& operator=(TempDirectory const&) = delete;
    ~TempDirectory();
    std::string const& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

std::string ReadWholeFile(std::string const& path);
void WriteWholeFile(std::string const& path, std::string_view bytes);

// A name no other test, here or in a parallel test process, uses: the
// process id and a counter, after `stem`.
std::string UniqueName(std::string_view stem);

// tarnek-server, started with `arguments` and ready once constructed: its
// one ready line has been read. SIGTERM ends it at destruction.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> const& arguments, std::string const& workingDirectory = {});
    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;
    ~ServerProcess();

    bool Ready() const { return ready_; }
    pid_t Pid() const { return child_.Pid(); }
    // Sends SIGTERM and reaps the server; idempotent.
    Outcome Stop();

private:
    ChildProcess child_;
    bool ready_ = false;
    std::optional<Outcome> end_;
};

// Shows control bytes readably in failure messages.
std::string Visible(std::string_view bytes);

// What /proc tells about a running process.

// The numbers of the descriptors the process has open, in ascending order.
std::vector<int> OpenDescriptors(pid_t pid);

// A "kB" line of /proc/PID/status (VmRSS, VmHWM, VmSize ...), in kilobytes;
// -1 when it cannot be read.
long StatusKilobytes(pid_t pid, std::string_view field);

// The system call the process is blocked in, from /proc/PID/syscall.
struct BlockedCall {
    long Number;
    unsigned long FirstArgument;
};
std::optional<BlockedCall> CurrentBlockedCall(pid_t pid);

// Waits, within the watchdog, until the process is blocked in system call
// `number` (and, when given, with `firstArgument` as its first argument).
bool WaitUntilBlockedIn(pid_t pid, long number, std::optional<unsigned long> firstArgument = std::nullopt);

// The process ids of the process's children, from
// /proc/PID/task/PID/children (the main thread's).
std::vector<pid_t> ChildrenOf(pid_t pid);

}  // namespace tarnek::test
