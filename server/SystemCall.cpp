/*
 * Wraps the Linux calls the server makes, so that most hand back a value together with an error
 * number and callers need not look at errno. Most calls run through Retry, which repeats them
 * after a signal, and those that create a descriptor pass through AsFd, which gives it an owner at
 * once. Descriptors are mostly opened close-on-exec, so that a spawned program does not inherit
 * them. A child is started by Spawn, may be watched through OpenProcessFd and ProcessEnded, and
 * stays a zombie until ReapChild or ReapProcess collects it.
 */
#include "server/SystemCall.h"

#include "platform/linux/SystemCall.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace tarnek {

namespace {

// The one place errno is read: a negative result means the call failed and
// errno says why.
SysResult Outcome(long result) {
    // errno means something only after a failure, so a success carries 0 rather than whatever an
    // earlier call left there.
    if (result >= 0)
        return {result, 0};
    return {result, errno};
}

// Calls `operation` until it is not cut short by a signal; the client's
// platform layer makes every call the same way.
template <typename Operation>
SysResult Retry(Operation operation) {
    CallResult const outcome = Call(operation);
    return {outcome.Value, outcome.Error};
}

// On failure the UniqueFd is empty and Error says why; on success the caller owns the descriptor.
FdResult AsFd(SysResult outcome) {
    if (!outcome.Ok())
        return {UniqueFd(), outcome.Error};
    return {UniqueFd(static_cast<int>(outcome.Value)), 0};
}

// Calls that report failure by returning an error number instead of -1.
SysResult FromErrorNumber(int error, long value) {
    if (error != 0)
        return {-1, error};
    return {value, 0};
}

// waitid's P_PIDFD (Linux 5.4), which this C library's headers do not name yet.
constexpr auto ProcessFdIdType = static_cast<idtype_t>(3);

sockaddr const* AsSocketAddress(PipeAddress const& address) {
    return reinterpret_cast<sockaddr const*>(&address.Address);
}

}  // namespace

void CloseDescriptor(int fd) {
    // Never retried: on Linux the descriptor is gone even when close reports
    // EINTR, and a retry could close a descriptor opened meanwhile.
    (void)::close(fd);
}

// SOCK_NONBLOCK and SOCK_CLOEXEC are set in the same call that creates the socket, leaving no
// moment at which another thread's spawn could inherit it.
FdResult OpenSocket(int type) {
    return AsFd(Retry([&] { return ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }));
}

SysResult Bind(int fd, PipeAddress const& address) {
    return Retry([&] { return ::bind(fd, AsSocketAddress(address), address.Length); });
}

SysResult Listen(int fd, int backlog) {
    return Retry([&] { return ::listen(fd, backlog); });
}

SysResult Connect(int fd, PipeAddress const& address) {
    return Retry([&] { return ::connect(fd, AsSocketAddress(address), address.Length); });
}

// An accepted socket does not inherit O_NONBLOCK from the listening one on Linux, so both flags
// are asked for again here.
FdResult Accept(int fd) {
    return AsFd(Retry([&] { return ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
}

SysResult EnableSocketOption(int fd, int option) {
    int const on = 1;
    return Retry([&] { return ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on); });
}

// For a connected Unix socket the kernel recorded these credentials when the connection was made;
// later changes of the peer's user do not show.
SysResult PeerCredentials(int fd, ucred& credentials) {
    socklen_t length = sizeof credentials;
    SysResult const outcome =
        Retry([&] { return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length); });
    // A shorter answer would leave part of the structure unfilled, so it counts as a failure.
    if (outcome.Ok() && length != sizeof credentials)
        return {-1, EPROTO};
    return outcome;
}

// MSG_CMSG_CLOEXEC marks any descriptors that arrive with the message close-on-exec as they are
// received.
SysResult ReceiveMessage(int fd, msghdr& message) {
    return Retry([&] { return ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC); });
}

// May send less than `size` on a stream socket. MSG_NOSIGNAL makes a vanished peer show up as
// EPIPE instead of a SIGPIPE that could end the server.
SysResult Send(int fd, void const* data, std::size_t size) {
    return Retry([&] { return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

SysResult Read(int fd, void* data, std::size_t size) {
    return Retry([&] { return ::read(fd, data, size); });
}

SysResult Write(int fd, void const* data, std::size_t size) {
    return Retry([&] { return ::write(fd, data, size); });
}

// An O_PATH descriptor serves as the base for the calls ending in At and for ChangeDirectory, and
// needs no read permission on the directory; its entries cannot be listed through it.
FdResult OpenDirectory(char const* path) {
    return AsFd(Retry([&] { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

SysResult ChangeDirectory(int directory) {
    return Retry([&] { return ::fchdir(directory); });
}

// A symbolic link is described itself, not what it points to.
SysResult FileStatusAt(int directory, char const* name, struct stat& status) {
    return Retry([&] { return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW); });
}

SysResult FileStatusOf(int fd, struct stat& status) {
    return Retry([&] { return ::fstat(fd, &status); });
}

SysResult UnlinkAt(int directory, char const* name) {
    return Retry([&] { return ::unlinkat(directory, name, 0); });
}

FdResult OpenLockFile(int directory, char const* name) {
    // O_NOFOLLOW makes a symbolic link in the name's place an error, and O_NONBLOCK keeps the open
    // from hanging on a FIFO. The mode 0600 applies only when the file is created.
    int const flags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    return AsFd(Retry([&] { return ::openat(directory, name, flags, 0600); }));
}

// Fails at once with EWOULDBLOCK when someone else holds the lock. The lock belongs to the open
// file, so it lasts until every descriptor for that opening is closed.
SysResult LockExclusively(int fd) {
    return Retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

FdResult OpenExisting(char const* path, int flags) {
    return AsFd(Retry([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY); }));
}

bool ReadyNow(int fd, short events) {
    pollfd watched{fd, events, 0};
    SysResult const ready = Retry([&] { return ::poll(&watched, 1, 0); });
    // poll also reports POLLHUP and POLLERR unasked; the mask drops them, so a wait for POLLIN
    // that sees only POLLHUP gives false.
    return ready.Ok() && ready.Value == 1 && (watched.revents & events) != 0;
}

// The soft limit, or INT_MAX when it is unlimited, unreadable or too large for a descriptor
// number.
long DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return INT_MAX;
    return static_cast<long>(limit.rlim_cur);
}

long OpenDescriptorCount(long limit) {
    // /proc lists them; without it, every number below the limit is tried.
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        long count = 0;
        int const own = ::dirfd(listing);
        while (dirent const* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.')
                continue;
            long const fd = std::strtol(entry->d_name, nullptr, 10);
            // The listing itself occupies a descriptor that is gone after closedir, so it is left
            // out. With 0, 1, 2 and 5 open and a limit of 5, the count is 3.
            if (fd != own && fd < limit)
                ++count;
        }
        ::closedir(listing);
        return count;
    }
    long count = 0;
    // The cap of 1048576 keeps an unlimited setting, which arrives as INT_MAX, from costing two
    // billion calls.
    for (long fd = 0; fd < std::min(limit, 1L << 20); ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++count;
    return count;
}

// Returns the previous mask, so that a caller can restore it. The mask belongs to the whole
// process, not to one thread.
mode_t SetFileCreationMask(mode_t mask) {
    return ::umask(mask);
}

FdResult OpenNullDevice() {
    return AsFd(Retry([] { return ::open("/dev/null", O_RDWR); }));
}

FdResult EpollCreate() {
    return AsFd(Retry([] { return ::epoll_create1(EPOLL_CLOEXEC); }));
}

// The key comes back unchanged in event.data.u64 from EpollWait and is all that tells the caller
// which registration an event belongs to.
SysResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return Retry([&] { return ::epoll_ctl(epoll, operation, fd, &event); });
}

SysResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds) {
    // Not retried: a signal ending the wait early is harmless, and the caller
    // recomputes its timeout on every turn anyway.
    SysResult const outcome = Outcome(::epoll_wait(epoll, events, capacity, timeoutMilliseconds));
    // An interrupted wait looks like one that timed out: no events and no error.
    if (outcome.Error == EINTR)
        return {0, 0};
    return outcome;
}

SysResult BlockSignals(sigset_t const& signals) {
    return Retry([&] { return ::sigprocmask(SIG_BLOCK, &signals, nullptr); });
}

SysResult SetSignalDisposition(int signal, sighandler_t disposition) {
    struct sigaction action {};
    action.sa_handler = disposition;
    ::sigemptyset(&action.sa_mask);
    return Retry([&] { return ::sigaction(signal, &action, nullptr); });
}

SysResult SignalIgnored(int signal, bool& ignored) {
    struct sigaction action {};
    SysResult const outcome = Retry([&] { return ::sigaction(signal, nullptr, &action); });
    // sa_handler shares its storage with sa_sigaction, so it is compared only when SA_SIGINFO is
    // clear. A failed query reads as not ignored.
    ignored = outcome.Ok() && (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
    return outcome;
}

FdResult OpenSignalFd(sigset_t const& signals) {
    return AsFd(Retry([&] { return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC); }));
}

// Both ends start out blocking, and on failure the caller's two handles are left as they were.
SysResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    SysResult const outcome = Retry([&] { return ::pipe2(ends, O_CLOEXEC); });
    if (outcome.Ok()) {
        readEnd.Reset(ends[0]);
        writeEnd.Reset(ends[1]);
    }
    return outcome;
}

SysResult SetNonBlocking(int fd) {
    SysResult const flags = Retry([&] { return ::fcntl(fd, F_GETFL); });
    if (!flags.Ok())
        return flags;
    // The present flags are read first because F_SETFL replaces them all. The setting belongs to
    // the open file, so a process sharing it sees it too.
    return Retry([&] { return ::fcntl(fd, F_SETFL, static_cast<int>(flags.Value) | O_NONBLOCK); });
}

// Looks `program` up in PATH unless it contains a slash, and passes on the server's environment.
// On success Value is the child's process ID; `argv` must end with a null pointer.
SysResult Spawn(char const* program, posix_spawn_file_actions_t const& actions,
                posix_spawnattr_t const& attributes, char* const argv[]) {
    pid_t child = -1;
    int const error = ::posix_spawnp(&child, program, &actions, &attributes, argv, environ);
    return FromErrorNumber(error, child);
}

SysResult SendSignal(pid_t process, int signal) {
    return Retry([&] { return ::kill(process, signal); });
}

uid_t EffectiveUserId() {
    return ::geteuid();
}

FdResult OpenProcessFd(pid_t pid) {
    // Called directly: this C library's wrapper is declared without C linkage.
    return AsFd(Retry([&] { return ::syscall(SYS_pidfd_open, pid, 0); }));
}

// Value is 1 once the process has ended and 0 while it runs; `succeeded` is written only in the
// first case. WNOWAIT leaves the exit status in place, so the process must still be reaped.
SysResult ProcessEnded(int processFd, bool& succeeded) {
    siginfo_t info{};
    SysResult const outcome =
        Retry([&] { return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, WEXITED | WNOHANG | WNOWAIT); });
    if (!outcome.Ok())
        return outcome;
    // WNOHANG leaves si_pid 0 while the process runs.
    if (info.si_pid == 0)
        return {0, 0};
    // A process killed by a signal has another si_code, so it never counts as a success.
    succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
    return {1, 0};
}

// Blocks until the child has ended. `status` is the raw wait status, to be taken apart with
// WIFEXITED and its kin.
SysResult ReapChild(pid_t pid, int& status) {
    return Retry([&] { return ::waitpid(pid, &status, 0); });
}

SysResult ReapProcess(int processFd, bool wait) {
    siginfo_t info{};
    int const options = WEXITED | (wait ? 0 : WNOHANG);
    SysResult const outcome =
        Retry([&] { return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, options); });
    if (!outcome.Ok())
        return outcome;
    // With `wait` false, 0 means the process is still running and must be reaped later; 1 means it
    // has been collected.
    return {info.si_pid == 0 ? 0 : 1, 0};
}

}  // namespace tarnek
