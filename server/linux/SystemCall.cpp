/*
 * Turns kernel calls into results the server can test: a call runs as a lambda inside Call, and a
 * descriptor it opens goes through Adopt into the caller's UniqueFd. The waits on epoll and poll
 * use CallOnce instead and report an interruption as no events. Children can be followed by pidfd
 * or by process id, in both cases with a check that leaves the zombie and a separate reap. The
 * state kept here is the descriptor the SIGCHLD handler writes to.
 */
#include "server/linux/SystemCall.h"

#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnek {

namespace {

// waitid's P_PIDFD (Linux 5.4), which this C library's headers do not name yet.
constexpr auto ProcessFdIdType = static_cast<idtype_t>(3);

sockaddr const* AsSocketAddress(PipeAddress const& address) {
    return reinterpret_cast<sockaddr const*>(&address.Address);
}

}  // namespace

CallResult OpenSocket(int type, UniqueFd& socket) {
    return Adopt(Call([&] { return ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }), socket);
}

CallResult Bind(int fd, PipeAddress const& address) {
    // The address's own length is passed, not the structure's size, because in an abstract Unix
    // name every byte counted belongs to the name.
    return Call([&] { return ::bind(fd, AsSocketAddress(address), address.Length); });
}

CallResult Listen(int fd, int backlog) {
    return Call([&] { return ::listen(fd, backlog); });
}

CallResult Connect(int fd, PipeAddress const& address) {
    return Call([&] { return ::connect(fd, AsSocketAddress(address), address.Length); });
}

CallResult Accept(int fd, UniqueFd& connection) {
    // The flags are given here because on Linux an accepted socket does not inherit them from the
    // listening one.
    return Adopt(Call([&] { return ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }), connection);
}

CallResult EnableSocketOption(int fd, int option) {
    int const on = 1;
    return Call([&] { return ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on); });
}

CallResult PeerCredentials(int fd, ucred& credentials) {
    socklen_t length = sizeof credentials;
    CallResult const outcome =
        Call([&] { return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length); });
    // A different length would leave part of the credentials unfilled, so it becomes a failure
    // even though the call succeeded.
    if (outcome.Ok() && length != sizeof credentials)
        return {-1, EPROTO};
    return outcome;
}

CallResult Send(int fd, void const* data, std::size_t size) {
    return Call([&] { return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

CallResult Read(int fd, void* data, std::size_t size) {
    return Call([&] { return ::read(fd, data, size); });
}

// Fewer bytes than asked may be written; Value says how far the caller must advance.
CallResult Write(int fd, void const* data, std::size_t size) {
    return Call([&] { return ::write(fd, data, size); });
}

void* MapPages(std::size_t size) {
    void* const pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for nullptr.
    return pages == MAP_FAILED ? nullptr : pages;
}

void* RemapPages(void* pages, std::size_t size, std::size_t newSize) {
    // On failure the old mapping stays valid at its old size and is still the caller's to unmap;
    // on success only the returned pointer may be used.
    void* const moved = ::mremap(pages, size, newSize, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void UnmapPages(void* pages, std::size_t size) {
    (void)::munmap(pages, size);
}

CallResult OpenDirectory(char const* path, UniqueFd& directory) {
    // O_PATH needs no read permission on the directory. The descriptor serves as a base for the
    // calls that take one, not for listing entries.
    return Adopt(Call([&] { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }), directory);
}

CallResult ChangeDirectory(int directory) {
    return Call([&] { return ::fchdir(directory); });
}

CallResult FileStatusAt(int directory, char const* name, struct stat& status) {
    return Call([&] { return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW); });
}

CallResult FileStatusOf(int fd, struct stat& status) {
    return Call([&] { return ::fstat(fd, &status); });
}

CallResult UnlinkAt(int directory, char const* name) {
    return Call([&] { return ::unlinkat(directory, name, 0); });
}

CallResult OpenLockFile(int directory, char const* name, UniqueFd& lock) {
    int const flags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The mode 0600 counts only when the file is created; an existing one keeps its own.
    return Adopt(Call([&] { return ::openat(directory, name, flags, 0600); }), lock);
}

CallResult LockExclusively(int fd) {
    // The lock belongs to the open file description, so it lasts until every descriptor sharing
    // that is closed or it is explicitly unlocked.
    return Call([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

CallResult OpenExisting(char const* path, int flags, UniqueFd& file) {
    // No mode is passed, so flags must not contain O_CREAT.
    return Adopt(Call([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY); }), file);
}

bool ReadyNow(int fd, short events) {
    pollfd watched{fd, events, 0};
    CallResult const ready = Call([&] { return ::poll(&watched, 1, 0); });
    // poll reports POLLERR, POLLHUP and POLLNVAL unasked, so a count of 1 alone does not mean a
    // requested event happened.
    return ready.Ok() && ready.Value == 1 && (watched.revents & events) != 0;
}

long DescriptorLimit() {
    rlimit limit{};
    // Failure, no limit and a limit too large for an int all become INT_MAX, since descriptors are
    // ints; a limit of 1024 comes back as 1024.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return INT_MAX;
    return static_cast<long>(limit.rlim_cur);
}

long OpenDescriptorCount(long limit) {
    // /proc lists them; without it, every number below the limit is tried.
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        long count = 0;
        // The listing has a descriptor of its own, which shows up among the entries but is closed
        // before returning, so it is not counted.
        int const own = ::dirfd(listing);
        while (dirent const* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.')
                continue;
            long const fd = std::strtol(entry->d_name, nullptr, 10);
            if (fd != own && fd < limit)
                ++count;
        }
        ::closedir(listing);
        return count;
    }
    long count = 0;
    // At most 1L << 20, or 1048576, numbers are tried, so that a limit of INT_MAX does not cost
    // two billion calls.
    for (long fd = 0; fd < std::min(limit, 1L << 20); ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++count;
    return count;
}

mode_t SetFileCreationMask(mode_t mask) {
    // Returns the mask that was replaced, so that the caller can restore it.
    return ::umask(mask);
}

CallResult OpenNullDevice(UniqueFd& device) {
    return Adopt(Call([] { return ::open("/dev/null", O_RDWR); }), device);
}

CallResult EpollCreate(UniqueFd& epoll) {
    return Adopt(Call([] { return ::epoll_create1(EPOLL_CLOEXEC); }), epoll);
}

CallResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key) {
    epoll_event event{};
    event.events = events;
    // The kernel hands the key back unchanged with each event, which is how the caller tells the
    // registrations apart.
    event.data.u64 = key;
    return Call([&] { return ::epoll_ctl(epoll, operation, fd, &event); });
}

CallResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds) {
    // Not retried: a signal ending the wait early is harmless, and the caller
    // recomputes its timeout on every turn anyway.
    CallResult const outcome = CallOnce([&] { return ::epoll_wait(epoll, events, capacity, timeoutMilliseconds); });
    if (outcome.Error == EINTR)
        return {0, 0};
    return outcome;
}

CallResult BlockSignals(sigset_t const& signals) {
    // SIG_BLOCK adds to the signals already blocked rather than replacing them.
    return Call([&] { return ::sigprocmask(SIG_BLOCK, &signals, nullptr); });
}

CallResult SetSignalDisposition(int signal, sighandler_t disposition) {
    struct sigaction action {};
    action.sa_handler = disposition;
    ::sigemptyset(&action.sa_mask);
    return Call([&] { return ::sigaction(signal, &action, nullptr); });
}

CallResult SignalIgnored(int signal, bool& ignored) {
    struct sigaction action {};
    CallResult const outcome = Call([&] { return ::sigaction(signal, nullptr, &action); });
    // With SA_SIGINFO set the handler is held in sa_sigaction, so sa_handler is not to be judged
    // then. A failed query leaves ignored false.
    ignored = outcome.Ok() && (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
    return outcome;
}

CallResult OpenSignalFd(sigset_t const& signals, UniqueFd& signalFd) {
    // The -1 asks for a new descriptor instead of changing the signal set of an existing one.
    return Adopt(Call([&] { return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC); }), signalFd);
}

CallResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    CallResult const outcome = Call([&] { return ::pipe2(ends, O_CLOEXEC); });
    // On failure ends holds nothing usable, so the caller's two descriptors are left as they were.
    if (outcome.Ok()) {
        readEnd.Reset(ends[0]);
        writeEnd.Reset(ends[1]);
    }
    return outcome;
}

CallResult SetNonBlocking(int fd) {
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and
    // O_NONBLOCK is added to them.
    CallResult const flags = Call([&] { return ::fcntl(fd, F_GETFL); });
    if (!flags.Ok())
        return flags;
    return Call([&] { return ::fcntl(fd, F_SETFL, static_cast<int>(flags.Value) | O_NONBLOCK); });
}

CallResult Spawn(char const* program, posix_spawn_file_actions_t const& actions,
                posix_spawnattr_t const& attributes, char* const argv[]) {
    pid_t child = -1;
    // posix_spawnp returns its error number instead of setting errno, hence FromErrorNumber rather
    // than Call. The program gets this process's environment.
    int const error = ::posix_spawnp(&child, program, &actions, &attributes, argv, environ);
    return FromErrorNumber(error, child);
}

CallResult SendSignal(pid_t process, int signal) {
    // As kill has it, a negative number reaches the whole process group of that id, and 0 the
    // caller's own group.
    return Call([&] { return ::kill(process, signal); });
}

uid_t EffectiveUserId() {
    return ::geteuid();
}

CallResult OpenProcessFd(pid_t pid, UniqueFd& processFd) {
    // Called directly: this C library's wrapper is declared without C linkage.
    return Adopt(Call([&] { return ::syscall(SYS_pidfd_open, pid, 0); }), processFd);
}

CallResult ProcessEnded(int processFd, bool& succeeded) {
    siginfo_t info{};
    CallResult const outcome = Call([&] {
        return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, WEXITED | WNOHANG | WNOWAIT);
    });
    if (!outcome.Ok())
        return outcome;
    // WNOHANG leaves si_pid 0 while the process runs.
    if (info.si_pid == 0)
        return {0, 0};
    // An exit with status 3 gives CLD_EXITED and 3, a death by signal 9 gives CLD_KILLED and 9;
    // both count as not succeeded.
    succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
    return {1, 0};
}

CallResult ReapProcess(int processFd, bool wait) {
    siginfo_t info{};
    // Without WNOWAIT the zombie is consumed and its id may be reused. How it exited is not passed
    // on, so ProcessEnded has to be asked first.
    int const options = WEXITED | (wait ? 0 : WNOHANG);
    CallResult const outcome =
        Call([&] { return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, options); });
    if (!outcome.Ok())
        return outcome;
    return {info.si_pid == 0 ? 0 : 1, 0};
}

CallResult ReapChild(pid_t pid, int& status) {
    // The status is in waitpid's raw encoding, to be read with WIFEXITED and its relatives.
    return Call([&] { return ::waitpid(pid, &status, 0); });
}

CallResult BecomeChildSubreaper() {
    // prctl is variadic and reads its arguments as unsigned long, so plain ints would not do.
    return Call([] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); });
}

CallResult ListChildren(std::vector<pid_t>& children) {
    children.clear();
    CallResult const opened = Call([] { return ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC); });
    if (!opened.Ok())
        return opened;
    UniqueFd const file(static_cast<int>(opened.Value));
    // "PID PID ... " with a blank after each; a number may span two reads.
    char text[512];
    // Both outlive a single read: if "345 " is split after the 3, pid stays 3, then grows to 34
    // and 345 before the blank stores it.
    long pid = 0;
    bool inNumber = false;
    for (;;) {
        CallResult const got = Call([&] { return ::read(file.Get(), text, sizeof text); });
        // After a failed read the list holds just the ids completed so far.
        if (!got.Ok())
            return got;
        if (got.Value == 0)
            break;
        for (long i = 0; i < got.Value; ++i) {
            char const c = text[i];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                children.push_back(static_cast<pid_t>(pid));
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber)
        children.push_back(static_cast<pid_t>(pid));
    return {0, 0};
}

// A pid that is no child of ours fails with ECHILD, so Value 0 means the child is still running.
CallResult ReapChildIfEnded(pid_t pid) {
    siginfo_t info{};
    CallResult const outcome =
        Call([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG); });
    if (!outcome.Ok())
        return outcome;
    return {info.si_pid == 0 ? 0 : 1, 0};
}

CallResult PollDescriptors(pollfd* descriptors, std::size_t count, int timeoutMilliseconds) {
    CallResult const outcome =
        CallOnce([&] { return ::poll(descriptors, static_cast<nfds_t>(count), timeoutMilliseconds); });
    // The caller cannot tell this 0 from a timeout that ran out.
    if (outcome.Error == EINTR)
        return {0, 0};
    return outcome;
}

// The pid is sure to name this child only until it is reaped, so this must not be asked
// afterwards.
CallResult ChildEnded(pid_t pid, bool& succeeded) {
    siginfo_t info{};
    CallResult const outcome =
        Call([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); });
    if (!outcome.Ok())
        return outcome;
    if (info.si_pid == 0)
        return {0, 0};
    succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
    return {1, 0};
}

namespace {

// Where the SIGCHLD handler writes; set once, before the handler is.
int ChildEndNotice = -1;

// Runs as a signal handler, so it is limited to async-signal-safe calls such as write.
void WriteChildEndNotice(int) {
    // A full pipe already says what this byte would: it is dropped. errno is
    // the interrupted code's, and stays so.
    int const saved = errno;
    (void)::write(ChildEndNotice, "", 1);
    errno = saved;
}

}  // namespace

CallResult NoticeChildrenEnding(int notice) {
    ChildEndNotice = notice;
    struct sigaction action {};
    action.sa_handler = WriteChildEndNotice;
    // SA_NOCLDSTOP keeps a child that merely stops or continues from causing a notice. SA_RESTART
    // resumes restartable calls, but poll and epoll_wait still end with EINTR.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&action.sa_mask);
    return Call([&] { return ::sigaction(SIGCHLD, &action, nullptr); });
}

}  // namespace tarnek
