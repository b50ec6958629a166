// Runs programs side by side, round after round, and reports for each its
// median wall time and its peak resident memory.
//
//   RunMeasured [--limit SECONDS] [--raw FILE] ROUNDS CONTENDER...
//   CONTENDER:  LABEL STDIN STDOUT EXPECTED PROGRAM [ARG...] ';'
//
// Every round runs each contender once; the contender that goes first moves
// on by one each round, so no program always runs right after the same one.
// STDIN and STDOUT are files ('-' for /dev/null). STDOUT '|FILE' makes
// standard output a pipe, which this runner drains into FILE as the program
// writes (so the program sees a pipe, and pays what writing to one costs).
// EXPECTED is a file that the output must equal byte for byte after every
// run ('-': not checked).
// PROGRAM is a path (no PATH search: its cost would be measured too).
//
// Wall time runs from the moment the child, already forked and with its
// streams in place, calls execve, until wait4 returns for it; the fork itself
// is left out. Peak memory is the child's ru_maxrss from wait4. The kernel
// takes that as the larger of the exec'd program's peak and the peak of the
// forked copy of this runner that the program replaced. So the runner keeps
// itself small (static storage, no C++ run-time library), and each child
// reports the size of that copy just before execve: when every figure is
// above it, every figure is the program's own.
//
// Output on standard output: a line "# fork_copy_rss_kb N" (the largest
// copy), then one line per contender:
//   LABEL RUNS MEDIAN_MICROSECONDS MIN_MICROSECONDS MEDIAN_RSS_KB MAX_RSS_KB RATIO CPU RATIO_MIN RATIO_MAX
// RATIO is the median over the rounds of the contender's wall time divided
// by the first contender's wall time in the same round (1.000 for the first);
// RATIO_MIN and RATIO_MAX are the lowest and highest of those ratios.
// CPU is the median of the child's user plus system time, in microseconds.
// --raw FILE also writes every run as "LABEL ROUND MICROSECONDS RSS_KB".
//
// Exit status 0 when every run exited 0 with the expected output; 1
// otherwise, with the reason on standard error; 2 for a bad command line.
// Each child is killed by SIGALRM after --limit seconds (default 120), so
// no run can hang the benchmark; the first failed run ends the whole series.

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int MostContenders = 8;
constexpr int MostRounds = 5000;
constexpr std::size_t CompareChunk = 16384;
constexpr std::size_t DrainChunk = 65536;

// Written by each child between fork and execve.
struct ChildReport {
    timespec ExecStart;
    long ForkCopyKilobytes;
};

struct Contender {
    char const* Label;
    char const* Input;
    char const* Output;
    char const* Expected;
    char** Argv;  // NULL-terminated in place of the ';'
    long WallMicroseconds[MostRounds];
    long RssKilobytes[MostRounds];
    long CpuMicroseconds[MostRounds];
};

Contender Contenders[MostContenders];
int ContenderCount = 0;
long LargestForkCopy = 0;
long Sorted[MostRounds];
double Ratios[MostRounds];
char ExpectedChunk[CompareChunk];
char ActualChunk[CompareChunk];
char Drained[DrainChunk];

int Usage() {
    std::fputs("usage: RunMeasured [--limit SECONDS] [--raw FILE] ROUNDS "
               "(LABEL STDIN STDOUT EXPECTED PROGRAM [ARG...] ';')...\n",
               stderr);
    return 2;
}

long Microseconds(timespec const& from, timespec const& to) {
    return (to.tv_sec - from.tv_sec) * 1000000L + (to.tv_nsec - from.tv_nsec) / 1000L;
}

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t ReadFull(int fd, char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        tarnek::CallResult const got = tarnek::Call("read", [&] { return ::read(fd, bytes + done, size - done); });
        if (got.Failed())
            return -1;
        if (got.Value == 0)
            break;
        done += static_cast<std::size_t>(got.Value);
    }
    return static_cast<ssize_t>(done);
}

bool SameContents(char const* expectedPath, char const* actualPath) {
    tarnek::UniqueFd const expected(::open(expectedPath, O_RDONLY | O_CLOEXEC));
    tarnek::UniqueFd const actual(::open(actualPath, O_RDONLY | O_CLOEXEC));
    bool same = expected.IsOpen() && actual.IsOpen();
    while (same) {
        ssize_t const e = ReadFull(expected.Get(), ExpectedChunk, CompareChunk);
        ssize_t const a = ReadFull(actual.Get(), ActualChunk, CompareChunk);
        if (e < 0 || a < 0 || e != a || std::memcmp(ExpectedChunk, ActualChunk, static_cast<std::size_t>(e)) != 0)
            same = false;
        else if (e == 0)
            break;
    }
    return same;
}

// The path of the file that receives a piped output, or nullptr when the
// output is not a pipe.
char const* PipedOutput(char const* output) {
    return output[0] == '|' ? output + 1 : nullptr;
}

// Copies everything from the pipe into the file until the writer is gone;
// 0 or the error number.
int Drain(int pipe, int file) {
    for (;;) {
        tarnek::CallResult const got = tarnek::Call("read", [&] { return ::read(pipe, Drained, sizeof Drained); });
        if (got.Failed())
            return got.Error;
        if (got.Value == 0)
            return 0;
        tarnek::CallResult const put =
            tarnek::WriteAll(file, std::string_view(Drained, static_cast<std::size_t>(got.Value)));
        if (put.Failed())
            return put.Error;
    }
}

// Opens a contender's input or output into `stream`; 0 or the error number.
int OpenStream(char const* path, bool forOutput, tarnek::UniqueFd& stream) {
    if (std::strcmp(path, "-") == 0)
        path = "/dev/null";
    int const flags = forOutput ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
    return tarnek::Adopt(tarnek::Call("open", [&] { return ::open(path, flags | O_CLOEXEC, 0644); }), stream).Error;
}

long Median(long const* values, int count) {
    std::copy(values, values + count, Sorted);
    std::sort(Sorted, Sorted + count);
    return count % 2 == 1 ? Sorted[count / 2] : (Sorted[count / 2 - 1] + Sorted[count / 2]) / 2;
}

// Sorts the per-round ratios of the contender's wall time to the baseline's
// into Ratios and returns their median.
double SortedRatios(Contender const& contender, Contender const& baseline, int count) {
    for (int r = 0; r < count; ++r)
        Ratios[r] = static_cast<double>(contender.WallMicroseconds[r]) /
                    static_cast<double>(std::max(baseline.WallMicroseconds[r], 1L));
    std::sort(Ratios, Ratios + count);
    return count % 2 == 1 ? Ratios[count / 2] : (Ratios[count / 2 - 1] + Ratios[count / 2]) / 2;
}

// One run of one contender; false (with the reason told) when it failed.
bool RunOnce(Contender& contender, int round, unsigned limitSeconds, ChildReport* report) {
    char const* const piped = PipedOutput(contender.Output);
    tarnek::UniqueFd input;
    tarnek::UniqueFd output;
    tarnek::UniqueFd pipeReader;
    tarnek::UniqueFd pipeWriter;
    int error = OpenStream(contender.Input, false, input);
    if (error == 0)
        error = OpenStream(piped != nullptr ? piped : contender.Output, true, output);
    if (error == 0 && piped != nullptr) {
        int ends[2];
        error = tarnek::MakePipe(ends, O_CLOEXEC).Error;
        if (error == 0) {
            pipeReader.Reset(ends[0]);
            pipeWriter.Reset(ends[1]);
        }
    }
    if (error != 0) {
        std::fprintf(stderr, "RunMeasured: %s: cannot open its streams: %s\n", contender.Label, tarnek::ErrorText(error).data());
        return false;
    }
    tarnek::CallResult const forked = tarnek::CallOnce("fork", [] { return ::fork(); });
    if (forked.Failed()) {
        std::fprintf(stderr, "RunMeasured: %s: %s\n", forked.Name(), tarnek::ErrorText(forked.Error).data());
        return false;
    }
    auto const child = static_cast<pid_t>(forked.Value);
    if (child == 0) {
        int const childOutput = piped != nullptr ? pipeWriter.Get() : output.Get();
        if (::dup2(input.Get(), STDIN_FILENO) < 0 || ::dup2(childOutput, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::alarm(limitSeconds);  // survives execve; its default action ends the program
        rusage copy{};
        ::getrusage(RUSAGE_SELF, &copy);
        report->ForkCopyKilobytes = copy.ru_maxrss;
        ::clock_gettime(CLOCK_MONOTONIC, &report->ExecStart);
        ::execve(contender.Argv[0], contender.Argv, environ);
        ::_exit(127);
    }
    input.Reset();
    pipeWriter.Reset();
    int const drainError = piped != nullptr ? Drain(pipeReader.Get(), output.Get()) : 0;
    pipeReader.Reset();
    output.Reset();

    int status = 0;
    rusage usage{};
    tarnek::CallResult const waited = tarnek::Call("wait4", [&] { return ::wait4(child, &status, 0, &usage); });
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    if (waited.Value != child) {
        std::fprintf(stderr, "RunMeasured: %s: %s\n", waited.Name(), tarnek::ErrorText(waited.Error).data());
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status))
            std::fprintf(stderr, "RunMeasured: %s (round %d) was ended by signal %d\n", contender.Label, round,
                         WTERMSIG(status));
        else
            std::fprintf(stderr, "RunMeasured: %s (round %d) exited with status %d\n", contender.Label, round,
                         WEXITSTATUS(status));
        return false;
    }
    if (drainError != 0) {
        std::fprintf(stderr, "RunMeasured: %s (round %d): cannot keep its output: %s\n", contender.Label, round,
                     tarnek::ErrorText(drainError).data());
        return false;
    }
    char const* const kept = piped != nullptr ? piped : contender.Output;
    if (std::strcmp(contender.Expected, "-") != 0 && !SameContents(contender.Expected, kept)) {
        std::fprintf(stderr, "RunMeasured: %s (round %d): %s differs from %s\n", contender.Label, round, kept,
                     contender.Expected);
        return false;
    }
    contender.WallMicroseconds[round] = Microseconds(report->ExecStart, end);
    contender.RssKilobytes[round] = usage.ru_maxrss;
    contender.CpuMicroseconds[round] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                                       usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    LargestForkCopy = std::max(LargestForkCopy, report->ForkCopyKilobytes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned limitSeconds = 120;
    char const* rawPath = nullptr;
    int at = 1;
    while (at < argc && argv[at][0] == '-' && argv[at][1] == '-') {
        if (std::strcmp(argv[at], "--limit") == 0 && at + 1 < argc) {
            limitSeconds = static_cast<unsigned>(std::strtoul(argv[at + 1], nullptr, 10));
            at += 2;
        } else if (std::strcmp(argv[at], "--raw") == 0 && at + 1 < argc) {
            rawPath = argv[at + 1];
            at += 2;
        } else {
            return Usage();
        }
    }
    if (at >= argc || limitSeconds == 0)
        return Usage();
    long const rounds = std::strtol(argv[at++], nullptr, 10);
    if (rounds < 1 || rounds > MostRounds)
        return Usage();

    while (at < argc) {
        if (ContenderCount == MostContenders || argc - at < 6)
            return Usage();
        Contender& contender = Contenders[ContenderCount++];
        contender.Label = argv[at];
        contender.Input = argv[at + 1];
        contender.Output = argv[at + 2];
        contender.Expected = argv[at + 3];
        contender.Argv = argv + at + 4;
        at += 4;
        while (at < argc && std::strcmp(argv[at], ";") != 0)
            ++at;
        if (at == argc)
            return Usage();
        argv[at++] = nullptr;
        if (std::strchr(contender.Argv[0], '/') == nullptr)
            return Usage();
    }
    if (ContenderCount == 0)
        return Usage();

    // One shared page carries each child's report back to us.
    void* page = MAP_FAILED;
    tarnek::CallResult const mapped = tarnek::CallOnce("mmap", [&] {
        page = ::mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return page == MAP_FAILED ? -1 : 0;
    });
    if (mapped.Failed()) {
        std::fprintf(stderr, "RunMeasured: %s: %s\n", mapped.Name(), tarnek::ErrorText(mapped.Error).data());
        return 1;
    }
    auto* report = static_cast<ChildReport*>(page);

    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < ContenderCount; ++i)
            if (!RunOnce(Contenders[(round + i) % ContenderCount], round, limitSeconds, report))
                return 1;

    std::printf("# fork_copy_rss_kb %ld\n", LargestForkCopy);
    FILE* raw = rawPath != nullptr ? std::fopen(rawPath, "w") : nullptr;
    if (rawPath != nullptr && raw == nullptr) {
        std::fprintf(stderr, "RunMeasured: cannot write %s\n", rawPath);
        return 1;
    }
    for (int i = 0; i < ContenderCount; ++i) {
        Contender const& c = Contenders[i];
        int const n = static_cast<int>(rounds);
        double const ratio = SortedRatios(c, Contenders[0], n);
        std::printf("%s %d %ld %ld %ld %ld %.3f %ld %.3f %.3f\n", c.Label, n, Median(c.WallMicroseconds, n),
                    *std::min_element(c.WallMicroseconds, c.WallMicroseconds + n), Median(c.RssKilobytes, n),
                    *std::max_element(c.RssKilobytes, c.RssKilobytes + n), ratio, Median(c.CpuMicroseconds, n),
                    Ratios[0], Ratios[n - 1]);
        if (raw != nullptr)
            for (int r = 0; r < n; ++r)
                std::fprintf(raw, "%s %d %ld %ld\n", c.Label, r, c.WallMicroseconds[r], c.RssKilobytes[r]);
    }
    if (raw != nullptr)
        std::fclose(raw);
    return 0;
}
