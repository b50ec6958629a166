#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnek::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view ReadyPrefix = "tarnek-server: listening on ";

// Writing to a child that has already ended must fail the write, not kill
// the test binary.
void IgnoreBrokenPipes() {
    static bool const ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

int MillisecondsUntil(Clock::time_point deadline) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void CloseDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct PipeEnds {
    int Read = -1;
    int Write = -1;
};

PipeEnds MakePipe() {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {ends[0], ends[1]};
}

// The bytes as a regular file: written to an unnamed temporary, rewound.
int OpenBytesAsFile(std::string_view bytes) {
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnek-input-XXXXXX";
    int const fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
        return -1;
    }
    ::unlink(pattern.c_str());
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t const put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            ADD_FAILURE() << "write input file: " << std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Tells the parent why the child could not become the program.
[[noreturn]] void FailToStart(int report) {
    int const error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeProgram(ChildOptions const& options, char* const* argv, int input, int output, int errors,
                                int report) {
    // Every signal at its default, whatever the test runner was started
    // with (SIGHUP ignored under nohup, say).
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Every descriptor the parent made is close-on-exec; dup2 clears that
    // flag on the copies that become 0, 1 and 2.
    if (input >= 0 ? ::dup2(input, STDIN_FILENO) < 0 : ::close(STDIN_FILENO) != 0 && errno != EBADF)
        FailToStart(report);
    if (output >= 0 ? ::dup2(output, STDOUT_FILENO) < 0 : ::close(STDOUT_FILENO) != 0 && errno != EBADF)
        FailToStart(report);
    if (errors >= 0 && ::dup2(errors, STDERR_FILENO) < 0)
        FailToStart(report);
    for (auto const& [resource, bytes] : {std::pair{RLIMIT_STACK, options.StackLimitBytes},
                                         std::pair{RLIMIT_FSIZE, options.FileSizeLimitBytes},
                                         std::pair{RLIMIT_NOFILE, options.DescriptorLimit}}) {
        rlimit const limit{bytes.value_or(RLIM_INFINITY), bytes.value_or(RLIM_INFINITY)};
        if (bytes && ::setrlimit(resource, &limit) != 0)
            FailToStart(report);
    }
    if (!options.WorkingDirectory.empty() && ::chdir(options.WorkingDirectory.c_str()) != 0)
        FailToStart(report);
    ::execve(argv[0], argv, environ);
    FailToStart(report);
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions const& options) {
    IgnoreBrokenPipes();
    deadline_ = Clock::now() + options.WatchdogLimit;
    if (options.Arguments.empty()) {
        ADD_FAILURE() << "no program to run";
        return;
    }

    // Everything the child needs is prepared before fork.
    std::vector<std::string> arguments = options.Arguments;
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int childInput = -1;
    switch (options.Input) {
    case InputKind::DevNull: childInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC); break;
    case InputKind::Closed: break;
    case InputKind::Bytes: childInput = OpenBytesAsFile(options.InputBytes); break;
    case InputKind::Pipe: {
        PipeEnds const ends = MakePipe();
        childInput = ends.Read;
        input_ = ends.Write;
        break;
    }
    case InputKind::Descriptor:
        childInput = ::fcntl(options.InputDescriptor, F_DUPFD_CLOEXEC, 0);
        if (childInput < 0)
            ADD_FAILURE() << "copy input descriptor " << options.InputDescriptor << ": " << std::strerror(errno);
        break;
    }

    int childOutput = -1;
    switch (options.Output) {
    case OutputKind::Capture: {
        PipeEnds const ends = MakePipe();
        output_ = ends.Read;
        childOutput = ends.Write;
        break;
    }
    case OutputKind::File:
        childOutput = ::open(options.OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (childOutput < 0)
            ADD_FAILURE() << "open " << options.OutputPath << ": " << std::strerror(errno);
        break;
    case OutputKind::Closed: break;
    case OutputKind::ReaderGone: {
        PipeEnds ends = MakePipe();
        CloseDescriptor(ends.Read);
        childOutput = ends.Write;
        break;
    }
    }

    int childErrors = -1;
    if (options.Errors == ErrorKind::Capture) {
        PipeEnds const ends = MakePipe();
        errors_ = ends.Read;
        childErrors = ends.Write;
    } else if (options.Errors == ErrorKind::Descriptor) {
        childErrors = ::fcntl(options.ErrorDescriptor, F_DUPFD_CLOEXEC, 0);
        if (childErrors < 0)
            ADD_FAILURE() << "copy error descriptor " << options.ErrorDescriptor << ": " << std::strerror(errno);
    }

    PipeEnds report = MakePipe();
    pid_t const pid = ::fork();
    if (pid == 0)
        BecomeProgram(options, argv.data(), childInput, childOutput, childErrors, report.Write);

    CloseDescriptor(childInput);
    CloseDescriptor(childOutput);
    CloseDescriptor(childErrors);
    CloseDescriptor(report.Write);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        CloseDescriptor(report.Read);
        return;
    }
    pid_ = pid;

    // The report pipe closes at a successful exec, or carries exec's errno.
    int error = 0;
    ssize_t got;
    do
        got = ::read(report.Read, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    CloseDescriptor(report.Read);
    if (got == sizeof error) {
        ADD_FAILURE() << "cannot start " << options.Arguments[0] << ": " << std::strerror(error);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        CloseDescriptor(input_);
        CloseDescriptor(output_);
        CloseDescriptor(errors_);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    CloseDescriptor(input_);
    CloseDescriptor(output_);
    CloseDescriptor(errors_);
}

bool ChildProcess::WriteInput(std::string_view bytes) {
    while (!bytes.empty() && input_ >= 0) {
        ssize_t const put = ::write(input_, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return bytes.empty();
}

void ChildProcess::CloseInput() {
    CloseDescriptor(input_);
}

void ChildProcess::CollectOnce(int timeoutMilliseconds) {
    std::array<pollfd, 2> watched{pollfd{output_, POLLIN, 0}, pollfd{errors_, POLLIN, 0}};
    int const ready = ::poll(watched.data(), watched.size(), timeoutMilliseconds);
    if (ready <= 0)
        return;
    std::array<std::pair<int*, std::string*>, 2> const streams{std::pair{&output_, &outputBytes_},
                                                               std::pair{&errors_, &errorBytes_}};
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].fd < 0 || watched[i].revents == 0)
            continue;
        std::array<char, 4096> chunk{};
        ssize_t const got = ::read(*streams[i].first, chunk.data(), chunk.size());
        if (got > 0)
            streams[i].second->append(chunk.data(), static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            CloseDescriptor(*streams[i].first);
    }
}

std::string const& ChildProcess::ReadOutputUntil(std::string_view expected) {
    while (output_ >= 0 && !std::string_view(outputBytes_).ends_with(expected) && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));
    return outputBytes_;
}

std::string const& ChildProcess::ReadOutputUntilLength(std::size_t length) {
    while (output_ >= 0 && outputBytes_.size() < length && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));
    return outputBytes_;
}

std::string const& ChildProcess::ReadOutputUntilDone(std::function<bool(std::string_view)> const& done) {
    while (output_ >= 0 && !done(outputBytes_) && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));
    return outputBytes_;
}

void ChildProcess::CloseOutput() {
    CloseDescriptor(output_);
}

Outcome ChildProcess::Wait() {
    Outcome outcome;
    CloseDescriptor(input_);
    if (pid_ <= 0)
        return outcome;

    while ((output_ >= 0 || errors_ >= 0) && Clock::now() < deadline_)
        CollectOnce(MillisecondsUntil(deadline_));

    // The output is closed, so the child is ending; a short pause between
    // looks keeps this from spinning while it does.
    int status = 0;
    pid_t ended = 0;
    rusage usage{};
    while ((ended = ::wait4(pid_, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline_)
        ::poll(nullptr, 0, 5);
    if (ended == 0) {
        outcome.TimedOut = true;
        ::kill(pid_, SIGKILL);
        ended = ::wait4(pid_, &status, 0, &usage);
    }
    if (ended > 0) {
        auto const time = [](timeval const& t) {
            return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
        };
        outcome.CpuTime = time(usage.ru_utime) + time(usage.ru_stime);
    }
    pid_ = -1;
    CloseDescriptor(output_);
    CloseDescriptor(errors_);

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

TempDirectory::TempDirectory() {
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnek-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    else
        path_ = pattern;
}

TempDirectory::~TempDirectory() {
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(std::string const& path) {
    std::string bytes;
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
        return bytes;
    }
    std::array<char, 4096> chunk{};
    ssize_t got;
    while ((got = ::read(fd, chunk.data(), chunk.size())) > 0)
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

void WriteWholeFile(std::string const& path, std::string_view bytes) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
        return;
    }
    while (!bytes.empty()) {
        ssize_t const put = ::write(fd, bytes.data(), bytes.size());
        if (put <= 0) {
            ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    ::close(fd);
}

std::string UniqueName(std::string_view stem) {
    static std::atomic<unsigned> counter{0};
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

namespace {

ChildOptions ServerOptionsFor(std::vector<std::string> const& arguments, std::string const& workingDirectory) {
    ChildOptions options;
    options.Arguments.push_back(TARNEK_SERVER_PATH);
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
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
    ready_ = line.starts_with(ReadyPrefix) && line.ends_with("\n");
    if (!ready_) {
        ADD_FAILURE() << "tarnek-server did not report ready; its output: \"" << Visible(line) << "\"";
        Stop();
    }
}

ServerProcess::~ServerProcess() {
    Stop();
}

Outcome ServerProcess::Stop() {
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
        auto const u = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': shown += "\\r"; break;
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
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
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // "VmRSS:\t    1234 kB"
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
            return std::strtol(std::string(line.substr(field.size() + 1)).c_str(), nullptr, 10);
    }
    return -1;
}

std::optional<BlockedCall> CurrentBlockedCall(pid_t pid) {
    int const fd = ::open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::array<char, 256> text{};
    ssize_t const got = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    // "NUMBER ARG1 ... ARG6 SP PC" while blocked; "running" (or "-1 ...")
    // otherwise.
    char* end = nullptr;
    long const number = std::strtol(text.data(), &end, 10);
    if (end == text.data() || number < 0)
        return std::nullopt;
    unsigned long const first = std::strtoul(end, nullptr, 16);
    return BlockedCall{number, first};
}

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
    std::string const path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::vector<pid_t> children;
    std::string const text = ReadWholeFile(path);
    char const* at = text.c_str();
    for (;;) {
        char* end = nullptr;
        long const child = std::strtol(at, &end, 10);
        if (end == at)
            break;
        children.push_back(static_cast<pid_t>(child));
        at = end;
    }
    return children;
}

}  // namespace tarnek::test
