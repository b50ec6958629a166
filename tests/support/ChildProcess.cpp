/*
 * Runs programs as child processes for the tests and tells how they ended, with helpers for
 * temporary files and for looking into a process through /proc. The constructor prepares
 * descriptors and argv, forks, and learns over a close-on-exec pipe whether exec worked. The read
 * methods and Wait then gather output and errors through CollectOnce into two buffers, all under
 * one deadline. Wait reaps the child and moves the buffers out, so reads belong before it.
 * ServerProcess adds a ready line at the start and SIGTERM at the end. Failed set-up calls are
 * recorded as gtest failures, not thrown.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/TargetSystem.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<sys/personality.h>)
#include <sys/personality.h>
#endif

extern char** environ;

namespace tarnek::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view ReadyPrefix = "tarnek-server: listening on ";

// Writing to a child that has already ended must fail the write, not kill
// the test binary.
void IgnoreBrokenPipes() {
    // The static makes this happen once per test process, however many children are started. The
    // setting holds for the whole process and would survive exec, which is why BecomeProgram puts
    // SIGPIPE back to its default.
    static bool const ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// Time left for poll, never negative, since poll takes a negative timeout as "wait forever". Less
// than a millisecond left counts as 0, so poll then only looks and returns.
int MillisecondsUntil(Clock::time_point deadline) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

struct PipeEnds {
    UniqueFd Read;
    UniqueFd Write;
};

PipeEnds MakePipe() {
    std::array<int, 2> ends{-1, -1};
    // The qualified name is needed: inside this namespace a plain MakePipe finds the function
    // being defined. Close-on-exec keeps the parent's ends out of the started program, where a
    // stray write end would hold back end-of-file.
    CallResult const made = tarnek::MakePipe(ends.data(), O_CLOEXEC);
    if (made.Failed())
        ADD_FAILURE() << made.Name() << ": " << ErrorText(made.Error);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Opens `path` with `flags`; a failure is a test failure, and the result closed.
UniqueFd OpenFile(std::string const& path, int flags) {
    // The mode 0600 counts only when O_CREAT makes a new file.
    UniqueFd file;
    CallResult const opened = Adopt(Call("open", [&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0600); }), file);
    if (opened.Failed())
        ADD_FAILURE() << "open " << path << ": " << ErrorText(opened.Error);
    return file;
}

// The bytes as a regular file: written to an unnamed temporary, rewound.
UniqueFd OpenBytesAsFile(std::string_view bytes) {
    char const* base = std::getenv("TMPDIR");
    // mkostemp writes the chosen name over the X's, so the pattern has to be a writable string,
    // and unlink below then sees the real name. An empty TMPDIR is treated like an unset one.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnek-input-XXXXXX";
    UniqueFd file;
    CallResult const made = Adopt(Call("mkostemp", [&] { return ::mkostemp(pattern.data(), O_CLOEXEC); }), file);
    if (made.Failed()) {
        ADD_FAILURE() << "mkostemp: " << ErrorText(made.Error);
        return file;
    }
    ::unlink(pattern.c_str());
    // The file has no name any more and lives as long as a descriptor to it is open. Descriptors
    // copied by fork and dup2 share one file offset, so without the rewind after this write the
    // child would start at the end and read nothing.
    CallResult const written = WriteAll(file.Get(), bytes);
    if (written.Failed())
        ADD_FAILURE() << "write input file: " << ErrorText(written.Error);
    ::lseek(file.Get(), 0, SEEK_SET);
    return file;
}

// Tells the parent why the child could not become the program.
[[noreturn]] void FailToStart(int report, int error) {
    (void)WriteAll(report, std::string_view(reinterpret_cast<char const*>(&error), sizeof error));
    ::_exit(127);
}

// Makes `from` the child's descriptor `to`, or closes `to` when `from` is
// not open; 0 or the error number.
int Become(int from, int to) {
    // A negative `from` is how InputKind::Closed and OutputKind::Closed arrive here: the child
    // must start without that descriptor. EBADF from the close means it was not open to begin
    // with, which is the wanted state.
    if (from >= 0)
        return Call("dup2", [&] { return ::dup2(from, to); }).Error;
    int const error = Close(to).Error;
    return error == EBADF ? 0 : error;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeProgram(ChildOptions const& options, char* const* argv, int input, int output, int errors,
                                int report) {
    // Every signal at its default, whatever the test runner was started
    // with (SIGHUP ignored under nohup, say).
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across exec, among them the SIGPIPE that IgnoreBrokenPipes set
    // in the parent. SIGKILL and SIGSTOP cannot be changed.
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    // The signal mask survives exec too; a blocked SIGTERM would keep ServerProcess::Stop from
    // ending the child before its deadline.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Every descriptor the parent made is close-on-exec; dup2 clears that
    // flag on the copies that become 0, 1 and 2.
    for (auto const& [from, to] : {std::pair{input, STDIN_FILENO}, std::pair{output, STDOUT_FILENO}})
        if (int const error = Become(from, to); error != 0)
            FailToStart(report, error);
    // Unlike input and output, a missing error descriptor means "leave it alone": with
    // ErrorKind::Inherit the child keeps the test program's stderr.
    if (errors >= 0)
        if (int const error = Become(errors, STDERR_FILENO); error != 0)
            FailToStart(report, error);
    // Has to come before execve, because the new address space is laid out during exec.
    if (options.StackLimitBytes)
        StackAtItsUsualPlace();
    // The limits follow the dup2 calls on purpose: dup2 refuses a target at or above
    // RLIMIT_NOFILE, so with a DescriptorLimit of 2 set first, stderr could not be put in place.
    for (auto const& [resource, bytes] : {std::pair{RLIMIT_STACK, options.StackLimitBytes},
                                         std::pair{RLIMIT_FSIZE, options.FileSizeLimitBytes},
                                         std::pair{RLIMIT_NOFILE, options.DescriptorLimit}}) {
        // Soft and hard limit get the same value, so an unprivileged child cannot raise it again.
        // The infinity is only a filler for an unset option, which is skipped before setrlimit.
        rlimit const limit{bytes.value_or(RLIM_INFINITY), bytes.value_or(RLIM_INFINITY)};
        if (!bytes)
            continue;
        int const which = resource;  // clang before 16 cannot capture a structured binding
        if (CallResult const set = Call("setrlimit", [&] { return ::setrlimit(which, &limit); }); set.Failed())
            FailToStart(report, set.Error);
    }
    // The parent has opened its files already, so a relative OutputPath is taken from the parent's
    // directory, whereas a relative program path is looked up from this new one.
    if (!options.WorkingDirectory.empty())
        if (CallResult const moved = Call("chdir", [&] { return ::chdir(options.WorkingDirectory.c_str()); }); moved.Failed())
            FailToStart(report, moved.Error);
    // execve returns only when it fails, so reaching FailToStart means there is an error to
    // report. It does not search PATH: Arguments[0] must be a path. The child gets the parent's
    // environment as it stands.
    FailToStart(report, CallOnce("execve", [&] { return ::execve(argv[0], argv, environ); }).Error);
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions const& options) {
    IgnoreBrokenPipes();
    // One deadline for the child's whole life, counted from here. Reads and Wait share it, so time
    // spent in ReadOutputUntil is no longer there for Wait.
    deadline_ = Clock::now() + options.WatchdogLimit;
    if (options.Arguments.empty()) {
        ADD_FAILURE() << "no program to run";
        return;
    }

    // Everything the child needs is prepared before fork.
    std::vector<std::string> arguments = options.Arguments;
    // These pointers lead into the strings of `arguments`, which must stay unchanged and alive
    // until the fork; the null at the end is what execve stops at.
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    UniqueFd childInput;
    switch (options.Input) {
    case InputKind::DevNull: childInput = OpenFile("/dev/null", O_RDONLY); break;
    case InputKind::Closed: break;
    case InputKind::Bytes: childInput = OpenBytesAsFile(options.InputBytes); break;
    // The only kind that sets input_, so WriteInput has somewhere to write only with this one.
    case InputKind::Pipe: {
        PipeEnds ends = MakePipe();
        childInput = std::move(ends.Read);
        input_ = std::move(ends.Write);
        break;
    }
    // A copy is taken because childInput is closed after the fork; the caller's own descriptor
    // stays open.
    case InputKind::Descriptor: {
        CallResult const copied =
            Adopt(Call("fcntl", [&] { return ::fcntl(options.InputDescriptor, F_DUPFD_CLOEXEC, 0); }), childInput);
        if (copied.Failed())
            ADD_FAILURE() << "copy input descriptor " << options.InputDescriptor << ": " << ErrorText(copied.Error);
        break;
    }
    }

    UniqueFd childOutput;
    switch (options.Output) {
    case OutputKind::Capture: {
        PipeEnds ends = MakePipe();
        output_ = std::move(ends.Read);
        childOutput = std::move(ends.Write);
        break;
    }
    case OutputKind::File: childOutput = OpenFile(options.OutputPath, O_WRONLY | O_CREAT | O_TRUNC); break;
    case OutputKind::Closed: break;
    // The read end dies with the temporary at the end of this statement, before the fork, so the
    // child's first write already meets a broken pipe.
    case OutputKind::ReaderGone: childOutput = std::move(MakePipe().Write); break;
    case OutputKind::Descriptor: {
        CallResult const copied =
            Adopt(Call("fcntl", [&] { return ::fcntl(options.OutputDescriptor, F_DUPFD_CLOEXEC, 0); }), childOutput);
        if (copied.Failed())
            ADD_FAILURE() << "copy output descriptor " << options.OutputDescriptor << ": " << ErrorText(copied.Error);
        break;
    }
    }

    UniqueFd childErrors;
    if (options.Errors == ErrorKind::Capture) {
        PipeEnds ends = MakePipe();
        errors_ = std::move(ends.Read);
        childErrors = std::move(ends.Write);
    } else if (options.Errors == ErrorKind::Descriptor) {
        CallResult const copied =
            Adopt(Call("fcntl", [&] { return ::fcntl(options.ErrorDescriptor, F_DUPFD_CLOEXEC, 0); }), childErrors);
        if (copied.Failed())
            ADD_FAILURE() << "copy error descriptor " << options.ErrorDescriptor << ": " << ErrorText(copied.Error);
    }

    // Made last, just before the fork. Its write end is close-on-exec, and that is what turns a
    // successful exec into an end-of-file for the parent.
    PipeEnds report = MakePipe();
    CallResult const forked = CallOnce("fork", [] { return ::fork(); });
    if (forked.Value == 0)
        BecomeProgram(options, argv.data(), childInput.Get(), childOutput.Get(), childErrors.Get(),
                      report.Write.Get());

    // The parent must drop its copies of the child's ends. With its own write ends still open it
    // would never see end-of-file on output_ or errors_, and the read of the report pipe below
    // would block for good.
    childInput.Reset();
    childOutput.Reset();
    childErrors.Reset();
    report.Write.Reset();
    if (forked.Failed()) {
        ADD_FAILURE() << forked.Name() << ": " << ErrorText(forked.Error);
        return;
    }
    pid_ = static_cast<pid_t>(forked.Value);

    // The report pipe closes at a successful exec, or carries exec's errno.
    int error = 0;
    // Blocks until the child has either become the program or failed, so the constructor does not
    // return in between. Success reads 0 bytes; a failure reads one whole int, such as ENOENT for
    // a missing program.
    CallResult const got = Call("read", [&] { return ::read(report.Read.Get(), &error, sizeof error); });
    report.Read.Reset();
    if (got.Value == sizeof error) {
        ADD_FAILURE() << "cannot start " << options.Arguments[0] << ": " << ErrorText(error);
        ::waitpid(pid_, nullptr, 0);
        // The child is reaped already. Without a pid, Wait returns an empty Outcome and the
        // destructor signals nobody; with the pipes closed, the read methods return at once.
        pid_ = -1;
        input_.Reset();
        output_.Reset();
        errors_.Reset();
    }
}

// A child that was never waited for, say after a failed ASSERT, is killed and reaped here, so that
// it does not outlive its test.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Environment entries go in front through env: {"A=1"} gives /usr/bin/env A=1 and then the
// client's command. In contrast to RunChild, a timeout or a death by signal fails the test here.
Outcome RunClientOnce(std::vector<std::string> const& arguments, std::optional<std::string_view> input,
                      std::vector<std::string> const& environment) {
    ChildOptions options;
    if (!environment.empty()) {
        options.Arguments.push_back("/usr/bin/env");
        options.Arguments.insert(options.Arguments.end(), environment.begin(), environment.end());
    }
    std::vector<std::string> const client = ClientCommand(arguments);
    options.Arguments.insert(options.Arguments.end(), client.begin(), client.end());
    // An empty string is not the same as no input: it gives the client an empty file, while
    // nullopt leaves the default of ChildOptions.
    if (input) {
        options.Input = InputKind::Bytes;
        options.InputBytes = std::string(*input);
    }
    Outcome run = RunChild(options);
    EXPECT_FALSE(run.TimedOut) << "the client hung";
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    return run;
}

bool ChildProcess::WriteInput(std::string_view bytes) {
    // Writing nothing succeeds even when there is no open input pipe.
    if (bytes.empty())
        return true;
    return input_.IsOpen() && WriteAll(input_.Get(), bytes).Ok();
}

void ChildProcess::CloseInput() {
    input_.Reset();
}

// Waits once for either stream and takes at most 4096 bytes from each that is ready. Both are
// served together so that a child filling its error pipe does not block while the test waits for
// output. Timeouts and failed polls just return; the callers loop and check the deadline.
void ChildProcess::CollectOnce(int timeoutMilliseconds) {
    std::array<pollfd, 2> watched{pollfd{output_.Get(), POLLIN, 0}, pollfd{errors_.Get(), POLLIN, 0}};
    int const ready = ::poll(watched.data(), watched.size(), timeoutMilliseconds);
    if (ready <= 0)
        return;
    std::array<std::pair<UniqueFd*, std::string*>, 2> const streams{std::pair{&output_, &outputBytes_},
                                                                    std::pair{&errors_, &errorBytes_}};
    for (std::size_t i = 0; i < watched.size(); ++i) {
        // poll skips negative descriptors, so a closed stream is passed over. Any event counts,
        // not just POLLIN, because a hang-up has to lead to the read that finds end-of-file.
        if (watched[i].fd < 0 || watched[i].revents == 0)
            continue;
        std::array<char, 4096> chunk{};
        CallResult const got = CallOnce("read", [&] { return ::read(streams[i].first->Get(), chunk.data(), chunk.size()); });
        // End-of-file and real errors close the stream, which ends the callers' loops; EINTR
        // leaves it open for another try.
        if (got.Value > 0)
            streams[i].second->append(chunk.data(), static_cast<std::size_t>(got.Value));
        else if (got.Value == 0 || got.Error != EINTR)
            streams[i].first->Reset();
    }
}

// Looks at the end of everything captured since the start, not at single lines: for "\n", the text
// "a\nb" does not match yet and reading goes on. It also returns at end-of-file or at the
// deadline, so the caller must check the text. The reference is to the live buffer, which Wait
// empties.
std::string const& ChildProcess::ReadOutputUntil(std::string_view expected) {
    while (output_.IsOpen() && !std::string_view(outputBytes_).ends_with(expected) && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));
    return outputBytes_;
}

// May return more than `length` bytes, as a chunk is appended whole, or fewer at end-of-file or
// the deadline.
std::string const& ChildProcess::ReadOutputUntilLength(std::size_t length) {
    while (output_.IsOpen() && outputBytes_.size() < length && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));
    return outputBytes_;
}

std::string const& ChildProcess::ReadOutputUntilDone(std::function<bool(std::string_view)> const& done) {
    while (output_.IsOpen() && !done(outputBytes_) && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));
    return outputBytes_;
}

void ChildProcess::CloseOutput() {
    output_.Reset();
}

Outcome ChildProcess::Wait() {
    Outcome outcome;
    // Closing the input first lets a child that reads to end-of-file finish; otherwise both sides
    // would wait until the deadline.
    input_.Reset();
    if (pid_ <= 0)
        return outcome;

    while ((output_.IsOpen() || errors_.IsOpen()) && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));

    // The output is closed, so the child is ending; a short pause between
    // looks keeps this from spinning while it does.
    int status = 0;
    pid_t ended = 0;
    rusage usage{};
    // wait4 runs before the clock is looked at, so a child that has ended is still reaped normally
    // when the deadline has passed, for instance because a grandchild held the output open.
    while ((ended = ::wait4(pid_, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline_)
        ::poll(nullptr, 0, 5);
    if (ended == 0) {
        outcome.TimedOut = true;
        ::kill(pid_, SIGKILL);
        // Waits without WNOHANG, since after SIGKILL the child is sure to end, and it must be
        // reaped before pid_ is forgotten.
        ended = ::wait4(pid_, &status, 0, &usage);
    }
    if (ended > 0) {
        auto const time = [](timeval const& t) {
            return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
        };
        outcome.CpuTime = time(usage.ru_utime) + time(usage.ru_stime);
    }
    // From here on a second Wait returns an empty Outcome, and the destructor cannot signal a
    // process that later gets the same number.
    pid_ = -1;
    output_.Reset();
    errors_.Reset();

    // A child killed at the deadline normally shows both TimedOut and Signal 9, with Exited left
    // false.
    if (ended > 0 && WIFEXITED(status)) {
        outcome.Exited = true;
        outcome.ExitCode = WEXITSTATUS(status);
    } else if (ended > 0 && WIFSIGNALED(status)) {
        outcome.Signal = WTERMSIG(status);
    }
    outcome.Output = std::move(outputBytes_);
    outcome.Errors = std::move(errorBytes_);
    return outcome;
}

Outcome RunChild(ChildOptions const& options) {
    ChildProcess child(options);
    return child.Wait();
}

// path_ is set only once the directory exists; left empty, it tells the destructor that there is
// nothing to remove.
TempDirectory::TempDirectory() {
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnek-e2e-XXXXXX";
    CallResult const made = CallOnce("mkdtemp", [&] { return ::mkdtemp(pattern.data()) == nullptr ? -1 : 0; });
    if (made.Failed())
        ADD_FAILURE() << made.Name() << ": " << ErrorText(made.Error);
    else
        path_ = pattern;
}

TempDirectory::~TempDirectory() {
    if (path_.empty())
        return;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Reads until end-of-file instead of asking for the size, which is 0 for the /proc files read
// through it below. A file that cannot be opened is a test failure and gives an empty string.
std::string ReadWholeFile(std::string const& path) {
    std::string bytes;
    UniqueFd const file = OpenFile(path, O_RDONLY);
    if (!file.IsOpen())
        return bytes;
    std::array<char, 4096> chunk{};
    for (CallResult got; (got = Call("read", [&] { return ::read(file.Get(), chunk.data(), chunk.size()); })).Value > 0;)
        bytes.append(chunk.data(), static_cast<std::size_t>(got.Value));
    return bytes;
}

void WriteWholeFile(std::string const& path, std::string_view bytes) {
    UniqueFd const file = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file.IsOpen())
        return;
    if (CallResult const written = WriteAll(file.Get(), bytes); written.Failed())
        ADD_FAILURE() << "write " << path << ": " << ErrorText(written.Error);
}

// The pid keeps test programs running at the same time apart, the counter the names within one:
// stem "a" in process 42 gives "a-42-1", then "a-42-2".
std::string UniqueName(std::string_view stem) {
    static std::atomic<unsigned> counter{0};
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

namespace {

ChildOptions ServerOptionsFor(std::vector<std::string> const& arguments, std::string const& workingDirectory) {
    ChildOptions options;
    options.Arguments = ServerCommand(arguments);
    options.Input = InputKind::DevNull;
    options.Output = OutputKind::Capture;
    options.Errors = ErrorKind::Inherit;  // its complaints belong in the test log
    options.WorkingDirectory = workingDirectory;
    return options;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> const& arguments, std::string const& workingDirectory)
    : child_(ServerOptionsFor(arguments, workingDirectory)) {
    if (!child_.Running())
        return;
    std::string const& line = child_.ReadOutputUntil("\n");
    // Both ends are checked: output that stops in the middle of the line, because the server died
    // or the deadline came, does not count as ready.
    ready_ = line.starts_with(ReadyPrefix) && line.ends_with("\n");
    if (!ready_) {
        // The message must be made before Stop: `line` refers to the child's buffer, and Wait
        // moves its contents away.
        ADD_FAILURE() << "tarnek-server did not report ready; its output: \"" << Visible(line) << "\"";
        Stop();
    }
}

ServerProcess::~ServerProcess() {
    Stop();
}

Outcome ServerProcess::Stop() {
    // The first call's Outcome is kept, so a test may call Stop itself and the destructor's call
    // then does nothing more. A server that does not heed SIGTERM is killed by Wait at the
    // deadline.
    if (!end_) {
        if (child_.Running())
            ::kill(child_.Pid(), SIGTERM);
        end_ = child_.Wait();
    }
    return *end_;
}

std::string Visible(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string shown;
    for (char const c : bytes) {
        // Unsigned, because a plain char may be negative, and the shift would then index outside
        // Hex. Byte 0xE9 gives digits 14 and 9, shown as \xE9.
        auto const u = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': shown += "\\r"; break;
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        // Doubled so that a backslash followed by n in the data does not look like a newline.
        case '\\': shown += "\\\\"; break;
        default:
            if (u < 0x20 || u >= 0x7F) {
                shown += "\\x";
                shown += Hex[u >> 4];
                shown += Hex[u & 0xF];
            } else {
                shown += c;
            }
        }
    }
    return shown;
}

std::vector<int> OpenDescriptors(pid_t pid) {
    std::vector<int> open;
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    if (error) {
        ADD_FAILURE() << "list the descriptors of " << pid << ": " << error.message();
        return open;
    }
    // The names in this directory are the descriptor numbers. For the calling process itself, the
    // list includes the descriptor that the iteration holds open.
    for (auto const& entry : entries)
        open.push_back(std::stoi(entry.path().filename().string()));
    std::sort(open.begin(), open.end());
    return open;
}

long StatusKilobytes(pid_t pid, std::string_view field) {
    std::string const status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
    std::string_view rest = status;
    while (!rest.empty()) {
        std::size_t const end = rest.find('\n');
        std::string_view const line = rest.substr(0, end);
        // Steps over the newline as well; a last line without one uses up the rest, so the loop
        // ends.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // "VmRSS:\t    1234 kB"
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
            return std::strtol(std::string(line.substr(field.size() + 1)).c_str(), nullptr, 10);
    }
    // No such line, or no readable status file; 0 is a possible real value.
    return -1;
}

std::optional<BlockedCall> CurrentBlockedCall(pid_t pid) {
    std::string const path = "/proc/" + std::to_string(pid) + "/syscall";
    UniqueFd file;
    // Opened directly, not with OpenFile, because a process that is gone or may not be inspected
    // is an ordinary answer here, not a test failure.
    if (Adopt(Call("open", [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }), file).Failed())
        return std::nullopt;
    // One byte less than the array is read, so the zero at the end stays and strtol has a place to
    // stop.
    std::array<char, 256> text{};
    if (Call("read", [&] { return ::read(file.Get(), text.data(), text.size() - 1); }).Value <= 0)
        return std::nullopt;
    // "NUMBER ARG1 ... ARG6 SP PC" while blocked; "running" (or "-1 ...")
    // otherwise.
    char* end = nullptr;
    // The number is decimal, the arguments hexadecimal: "0 0x3 ..." gives Number 0 and first
    // argument 3. For "running" strtol converts nothing and leaves `end` at the start.
    long const number = std::strtol(text.data(), &end, 10);
    if (end == text.data() || number < 0)
        return std::nullopt;
    unsigned long const first = std::strtoul(end, nullptr, 16);
    return BlockedCall{number, first};
}

// Looks about once a millisecond, under a limit of its own that starts now, not the child's
// deadline. Without firstArgument any call with that number will do.
bool WaitUntilBlockedIn(pid_t pid, long number, std::optional<unsigned long> firstArgument) {
    auto const deadline = Clock::now() + Watchdog;
    while (Clock::now() < deadline) {
        std::optional<BlockedCall> const call = CurrentBlockedCall(pid);
        if (call && call->Number == number && (!firstArgument || call->FirstArgument == *firstArgument))
            return true;
        ::poll(nullptr, 0, 1);
    }
    return false;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    // The kernel keeps this list per thread; this one holds the children started by the main
    // thread.
    std::string const path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::vector<pid_t> children;
    std::string const text = ReadWholeFile(path);
    char const* at = text.c_str();
    for (;;) {
        char* end = nullptr;
        long const child = std::strtol(at, &end, 10);
        // strtol moves `end` only when it finds a number: "12 15 " gives two children, and the
        // third try stays in place and ends the loop.
        if (end == at)
            break;
        children.push_back(static_cast<pid_t>(child));
        at = end;
    }
    return children;
}

void StackAtItsUsualPlace() {
#if __has_include(<sys/personality.h>)
    // This argument asks for the current personality without changing it, so the other flags are
    // kept when the new one is added. The setting passes through exec; if the query fails, nothing
    // is changed.
    int const current = ::personality(0xffffffff);
    if (current != -1)
        (void)::personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
#endif
}

}  // namespace tarnek::test
