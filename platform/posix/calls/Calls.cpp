/*
 * Runs each system call inside a lambda handed to Call or CallOnce with the call's name, so that
 * the outcome comes back as one CallResult. Call makes an interrupted call again, CallOnce does
 * not, and the wrappers that yield an owned descriptor pass the result through Adopt into a
 * UniqueFd. Calls that answer with a pointer are recast as 0 or -1 to fit the same path. The
 * TARNEK_HAVE_ switches pick a fallback where the system lacks a call, and the fallbacks build on
 * the other wrappers here. Two things outlast a call: the descriptor the SIGCHLD handler writes
 * to, and the mark that inherited descriptors were dealt with.
 */
#include "platform/posix/calls/Calls.h"

#include "platform/posix/calls/SystemCall.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if TARNEK_HAVE_CLOSE_RANGE
#include <sys/syscall.h>
#endif

// POSIX leaves it to the program to declare this; Spawn hands it to the child as its environment.
extern char** environ;

namespace tarnek {

namespace {

sockaddr const* AsSocketAddress(PipeAddress const& address) {
    return reinterpret_cast<sockaddr const*>(&address.Address);
}

}  // namespace

CallResult OpenSocket(int type, UniqueFd& socket) {
    return Adopt(Call("socket", [&] { return ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }), socket);
}

CallResult Bind(int fd, PipeAddress const& address) {
    return BindTo(fd, AsSocketAddress(address), address.Length);
}

CallResult BindTo(int fd, sockaddr const* address, socklen_t length) {
    return Call("bind", [&] { return ::bind(fd, address, length); });
}

CallResult Listen(int fd, int backlog) {
    return Call("listen", [&] { return ::listen(fd, backlog); });
}

CallResult Close(int fd) {
    // An interrupted close may already have freed the number, as it does on Linux. A second try
    // could then close a descriptor that another open had just been given.
    return CallOnce("close", [&] { return ::close(fd); });
}

namespace {

// Sets what SOCK_NONBLOCK and SOCK_CLOEXEC (or O_NONBLOCK and O_CLOEXEC)
// in `flags` ask for on a descriptor made without them, where the system
// cannot make it with them. The process makes no program between the two
// calls (the server spawns from the thread that calls this), so the moment
// without close-on-exec lets nothing through.
[[maybe_unused]] CallResult SetMadeFlags(int fd, bool nonBlocking, bool closeOnExec) {
    // Close-on-exec goes first, and its failure ends the work before the second flag is tried.
    // With neither flag asked for, no call is made and the result is a plain success.
    if (closeOnExec) {
        CallResult const set = SetCloseOnExec(fd);
        if (!set.Ok())
            return set;
    }
    return nonBlocking ? SetNonBlocking(fd) : CallResult{0, 0, "fcntl"};
}

}  // namespace

CallResult Accept(int fd, UniqueFd& connection, int flags) {
#if TARNEK_HAVE_ACCEPT4
    return Adopt(Call("accept4", [&] { return ::accept4(fd, nullptr, nullptr, flags); }), connection);
#else
    CallResult const accepted = Adopt(Call("accept", [&] { return ::accept(fd, nullptr, nullptr); }), connection);
    if (!accepted.Ok())
        return accepted;
    CallResult const set =
        SetMadeFlags(connection.Get(), (flags & SOCK_NONBLOCK) != 0, (flags & SOCK_CLOEXEC) != 0);
    // The caller gets a connection with all the flags it asked for or none at all: a half-prepared
    // socket is closed here, and the error returned is that of fcntl, not of accept.
    if (!set.Ok()) {
        connection.Reset();
        return set;
    }
    return accepted;
#endif
}

CallResult EnableSocketOption(int fd, int option) {
    int const on = 1;
    return Call("setsockopt", [&] { return ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on); });
}

CallResult SendTo(int fd, void const* data, std::size_t size, int flags, sockaddr const* to, socklen_t length) {
    return Call("sendto", [&] { return ::sendto(fd, data, size, flags, to, length); });
}

CallResult Send(int fd, void const* data, std::size_t size) {
    // MSG_DONTWAIT applies to this one call, so even a blocking socket answers EAGAIN when its
    // buffer is full. On a stream socket, Value may be less than `size`, and the rest is the
    // caller's to send.
    return Call("send", [&] { return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

CallResult Read(int fd, void* data, std::size_t size) {
    return Call("read", [&] { return ::read(fd, data, size); });
}

CallResult ReadOnce(int fd, void* data, std::size_t size) {
    return CallOnce("read", [&] { return ::read(fd, data, size); });
}

CallResult GetSocketOption(int fd, int level, int option, void* value, socklen_t& length) {
    // `length` works both ways: the room at `value` going in, the size of the answer coming out.
    // It must be set before each use.
    return Call("getsockopt", [&] { return ::getsockopt(fd, level, option, value, &length); });
}

CallResult ShutDown(int fd, int how) {
    return Call("shutdown", [&] { return ::shutdown(fd, how); });
}

CallResult Write(int fd, void const* data, std::size_t size) {
    return Call("write", [&] { return ::write(fd, data, size); });
}

void* MapPages(std::size_t size) {
    void* pages = nullptr;
    return MapPages(size, pages).Ok() ? pages : nullptr;
}

CallResult MapPages(std::size_t size, void*& pages) {
    // mmap answers with an address, not a number: MAP_FAILED is its -1.
    return Call("mmap", [&] {
        void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // `pages` is written on failure too, as null, so a caller never keeps an old address by
        // mistake.
        pages = mapped == MAP_FAILED ? nullptr : mapped;
        return mapped == MAP_FAILED ? -1 : 0;
    });
}

void UnmapPages(void* pages, std::size_t size) {
    (void)::munmap(pages, size);
}

void* ResizePages(void* pages, std::size_t size, std::size_t newSize, std::size_t kept) {
#if TARNEK_HAVE_MREMAP
    (void)kept;
    // mremap keeps the contents up to the smaller of the two sizes, so `kept` has no part here.
    // The pages may land elsewhere: after a success only the returned address is valid.
    void* const moved = ::mremap(pages, size, newSize, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
#else
    void* const grown = MapPages(newSize);
    if (grown != nullptr) {
        // The smaller count keeps the copy inside the new pages when shrinking: with `kept` 6000
        // and `newSize` 4096, 4096 bytes are copied; with `newSize` 16384, 6000. `kept` must not
        // exceed `size`, or the copy reads past the old pages. These are given back only after the
        // copy, and stay untouched if no new ones were found.
        std::copy_n(static_cast<char const*>(pages), std::min(kept, newSize), static_cast<char*>(grown));
        UnmapPages(pages, size);
    }
    return grown;
#endif
}

CallResult OpenDirectory(char const* path, UniqueFd& directory) {
#if TARNEK_HAVE_O_PATH
    // An O_PATH descriptor cannot be read, but it serves as the base of the calls ending in At and
    // of fchdir, and opening it needs no read permission on the directory.
    int const access = O_PATH;
#elif defined(O_SEARCH)
    int const access = O_SEARCH;
#else
    int const access = O_RDONLY;
#endif
    return Adopt(Call("open", [&] { return ::open(path, access | O_DIRECTORY | O_CLOEXEC); }), directory);
}

CallResult ChangeDirectory(int directory) {
    return Call("fchdir", [&] { return ::fchdir(directory); });
}

CallResult FileStatusAt(int directory, char const* name, struct stat& status) {
    return Call("fstatat", [&] { return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW); });
}

CallResult FileStatusOf(int fd, struct stat& status) {
    return Call("fstat", [&] { return ::fstat(fd, &status); });
}

CallResult UnlinkAt(int directory, char const* name) {
    return Call("unlinkat", [&] { return ::unlinkat(directory, name, 0); });
}

CallResult OpenLockFile(int directory, char const* name, UniqueFd& lock) {
    // A write lock of fcntl(2) needs a file open for writing.
    int const access = TARNEK_HAVE_FLOCK ? O_RDONLY : O_RDWR;
    int const flags = access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Without O_EXCL a file that is already there is opened as it is. The mode counts only when
    // the call creates the file, and the umask may narrow it further.
    return Adopt(Call("openat", [&] { return ::openat(directory, name, flags, 0600); }), lock);
}

CallResult LockExclusively(int fd) {
#if TARNEK_HAVE_FLOCK
    return Call("flock", [&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
#else
    // A lock of the process, not of the open file: it goes when the process
    // closes any descriptor of the file, so the lock file is opened once.
    struct flock whole {};
    // l_start and l_len stay zero from the braces. A length of zero reaches to the end of the file
    // however far it grows, so even an empty lock file is covered.
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    CallResult const locked = Call("fcntl", [&] { return ::fcntl(fd, F_SETLK, &whole); });
    // POSIX lets fcntl report a lock held elsewhere as either of these errors. Both become the one
    // flock gives, so callers test for a single value on every system.
    if (locked.Failed() && (locked.Error == EACCES || locked.Error == EAGAIN))
        return {-1, EWOULDBLOCK, locked.Which};
    return locked;
#endif
}

// The flags go through untouched: unlike OpenExisting, this adds no O_CLOEXEC, so a caller that
// wants it must pass it.
CallResult Open(char const* path, int flags, mode_t mode, UniqueFd& file) {
    return Adopt(Call("open", [&] { return ::open(path, flags, mode); }), file);
}

CallResult OpenNumber(char const* path, int flags, mode_t mode) {
    return Call("open", [&] { return ::open(path, flags, mode); });
}

CallResult OpenDirectoryStream(int fd, DIR*& stream) {
    return Call("fdopendir", [&] {
        // On success the stream owns `fd` and closedir closes it; on failure `stream` is null and
        // `fd` is still the caller's to close.
        stream = ::fdopendir(fd);
        return stream == nullptr ? -1 : 0;
    });
}

CallResult OpenNumberAt(int directory, char const* name, int flags, mode_t mode) {
    return Call("openat", [&] { return ::openat(directory, name, flags, mode); });
}

CallResult ChangeMode(int fd, mode_t mode) {
    return Call("fchmod", [&] { return ::fchmod(fd, mode); });
}

CallResult FileStatus(char const* path, struct stat& status) {
    return Call("stat", [&] { return ::stat(path, &status); });
}

CallResult LinkStatus(char const* path, struct stat& status) {
    return Call("lstat", [&] { return ::lstat(path, &status); });
}

CallResult MakeDirectory(char const* path, mode_t mode) {
    return Call("mkdir", [&] { return ::mkdir(path, mode); });
}

CallResult MakeTemporaryDirectory(char* pattern) {
    return Call("mkdtemp", [&] { return ::mkdtemp(pattern) == nullptr ? -1 : 0; });
}

CallResult MayAccess(char const* path, int mode) {
    return Call("faccessat", [&] { return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS); });
}

CallResult Unlink(char const* path) {
    return Call("unlink", [&] { return ::unlink(path); });
}

CallResult OpenExisting(char const* path, int flags, UniqueFd& file) {
    return Adopt(Call("open", [&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY); }), file);
}

bool ReadyNow(int fd, short events) {
    pollfd watched{fd, events, 0};
    CallResult const ready = Call("poll", [&] { return ::poll(&watched, 1, 0); });
    // A hang-up or error that was not asked for does not count. If POLLIN is asked and only
    // POLLHUP comes back, poll answers 1 but the result is false, as it is when poll itself fails.
    return ready.Ok() && ready.Value == 1 && (watched.revents & events) != 0;
}

long DescriptorLimit() {
    rlimit limit{};
    // An unknown, unlimited or oversized limit becomes INT_MAX, so the result always fits an int
    // and can bound a loop over descriptor numbers.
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
            // The listing's own descriptor is left out because it is closed before the count is
            // used. With limit 1024, entries 0, 1, 2, 5 and 1500, and 5 being the listing, the
            // count is 3.
            if (fd != own && fd < limit)
                ++count;
        }
        ::closedir(listing);
        return count;
    }
    long count = 0;
    // The cap of 1048576 numbers keeps the loop finite in practice when the limit is INT_MAX;
    // descriptors above it are not counted.
    for (long fd = 0; fd < std::min(limit, 1L << 20); ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++count;
    return count;
}

CallResult TerminalSettings(int fd, termios& settings) {
    return Call("tcgetattr", [&] { return ::tcgetattr(fd, &settings); });
}

CallResult SetTerminalSettings(int fd, int when, termios const& settings) {
    // tcsetattr succeeds if it could make any of the changes, so a caller that needs every one
    // must read the settings back.
    return Call("tcsetattr", [&] { return ::tcsetattr(fd, when, &settings); });
}

mode_t SetFileCreationMask(mode_t mask) {
    return ::umask(mask);
}

CallResult OpenNullDevice(UniqueFd& device) {
    return Adopt(Call("open", [] { return ::open("/dev/null", O_RDWR); }), device);
}

CallResult BlockSignals(sigset_t const& signals) {
    return Call("sigprocmask", [&] { return ::sigprocmask(SIG_BLOCK, &signals, nullptr); });
}

CallResult SetSignalDisposition(int signal, sighandler_t disposition) {
    struct sigaction action {};
    action.sa_handler = disposition;
    ::sigemptyset(&action.sa_mask);
    return Call("sigaction", [&] { return ::sigaction(signal, &action, nullptr); });
}

CallResult ChangeSignalAction(int signal, struct sigaction const* action, struct sigaction* previous) {
    return Call("sigaction", [&] { return ::sigaction(signal, action, previous); });
}

CallResult ChangeSignalMask(int how, sigset_t const* signals, sigset_t* previous) {
    return Call("sigprocmask", [&] { return ::sigprocmask(how, signals, previous); });
}

CallResult SetSignalHandler(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    // Without SA_RESTART in `flags`, a signal makes a blocked read fail with EINTR. Read then
    // starts again, while ReadOnce returns to its caller.
    return Call("sigaction", [&] { return ::sigaction(signal, &action, nullptr); });
}

CallResult SignalIgnored(int signal, bool& ignored) {
    struct sigaction action {};
    CallResult const outcome = Call("sigaction", [&] { return ::sigaction(signal, nullptr, &action); });
    // With SA_SIGINFO set, the handler is held in sa_sigaction and sa_handler must not be
    // consulted, so the flag is checked first. A failed query gives false.
    ignored = outcome.Ok() && (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
    return outcome;
}

CallResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    CallResult const outcome = MakePipe(ends, O_CLOEXEC);
    // On failure both owners keep what they held; on success Reset first closes any descriptor
    // they had.
    if (outcome.Ok()) {
        readEnd.Reset(ends[0]);
        writeEnd.Reset(ends[1]);
    }
    return outcome;
}

CallResult MakePipe(int* ends, int flags) {
#if TARNEK_HAVE_PIPE2
    return Call("pipe2", [&] { return ::pipe2(ends, flags); });
#else
    CallResult const made = Call("pipe", [&] { return ::pipe(ends); });
    if (!made.Ok())
        return made;
    for (int i = 0; i < 2; ++i) {
        CallResult const set = SetMadeFlags(ends[i], (flags & O_NONBLOCK) != 0, (flags & O_CLOEXEC) != 0);
        if (!set.Ok()) {
            // Both ends are closed whichever one failed, so after an error the numbers in `ends`
            // must not be used or closed again.
            CloseDescriptor(ends[0]);
            CloseDescriptor(ends[1]);
            return set;
        }
    }
    return made;
#endif
}

void CloseRange(int from, int to, long limit) {
    if (from > to)
        return;
#if TARNEK_HAVE_CLOSE_RANGE
    if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0U) == 0)
        return;
#endif
    // Reached when close_range is absent or refused. From 3 to INT_MAX with limit 1024, it closes
    // 3 to 1023. A limit of at most INT_MAX, as DescriptorLimit gives, also stops `fd` before it
    // could overflow.
    for (int fd = from; fd <= to && fd < limit; ++fd)
        CloseDescriptor(fd);
}

int AddCloseFrom(posix_spawn_file_actions_t& actions, int lowest) {
#if TARNEK_HAVE_SPAWN_CLOSEFROM
    return ::posix_spawn_file_actions_addclosefrom_np(&actions, lowest);
#else
    // Our own descriptors are all made close-on-exec; what the process
    // inherited from whoever started it is marked so once, and nothing
    // after that opens one without it.
    (void)actions;
    static constinit bool marked = false;
    // The sweep runs on the first call only and starts at that call's `lowest`; later calls return
    // at once, whatever they pass.
    if (!marked) {
        long const limit = DescriptorLimit();
        for (long fd = lowest; fd < limit; ++fd) {
            int const number = static_cast<int>(fd);
            CallResult const now = CallOnce("fcntl", [&] { return ::fcntl(number, F_GETFD); });
            if (now.Ok() && (now.Value & FD_CLOEXEC) == 0)
                (void)Call("fcntl", [&] { return ::fcntl(number, F_SETFD, static_cast<int>(now.Value) | FD_CLOEXEC); });
        }
        marked = true;
    }
    return 0;
#endif
}

CallResult SetCloseOnExec(int fd) {
    return Call("fcntl", [&] { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); });
}

CallResult SetNonBlocking(int fd) {
    CallResult const flags = Call("fcntl", [&] { return ::fcntl(fd, F_GETFL); });
    if (!flags.Ok())
        return flags;
    // F_SETFL replaces the status flags as a whole, so the present ones are read first; otherwise
    // O_APPEND, for one, would be lost. The flags belong to the open file, so duplicates of the
    // descriptor become non-blocking too.
    return Call("fcntl", [&] { return ::fcntl(fd, F_SETFL, static_cast<int>(flags.Value) | O_NONBLOCK); });
}

CallResult Spawn(char const* program, posix_spawn_file_actions_t const& actions,
                posix_spawnattr_t const& attributes, char* const argv[]) {
    pid_t child = -1;
    int const error = ::posix_spawnp(&child, program, &actions, &attributes, argv, environ);
    // posix_spawnp returns its error number instead of setting errno, so the result cannot go
    // through Call.
    return FromErrorNumber("posix_spawnp", error, child);
}

CallResult SendSignal(pid_t process, int signal) {
    // The number goes to kill(2) as it is: 0 means the caller's own process group, and a negative
    // one a group or, for -1, every process that may be signalled. To reach a single process it
    // must be positive.
    return Call("kill", [&] { return ::kill(process, signal); });
}

CallResult ProcessGroupOf(pid_t process) {
    return Call("getpgid", [&] { return ::getpgid(process); });
}

uid_t EffectiveUserId() {
    return ::geteuid();
}

CallResult ReapChild(pid_t pid, int& status) {
    return Call("waitpid", [&] { return ::waitpid(pid, &status, 0); });
}

CallResult ReapChildIfEnded(pid_t pid) {
    siginfo_t info{};
    CallResult const outcome =
        Call("waitid", [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG); });
    if (!outcome.Ok())
        return outcome;
    // With WNOHANG, waitid succeeds whether or not the child has ended; only si_pid tells. It
    // stays 0 for a running child, giving Value 0, and holds the child's id once reaped, giving 1.
    return {info.si_pid == 0 ? 0 : 1, 0, outcome.Which};
}

CallResult PollDescriptors(pollfd* descriptors, std::size_t count, int timeoutMilliseconds) {
    CallResult const outcome =
        CallOnce("poll", [&] { return ::poll(descriptors, static_cast<nfds_t>(count), timeoutMilliseconds); });
    // Trying again here would start the full timeout over: a wait of 1000 ms interrupted after 900
    // could last 1900.
    if (outcome.Error == EINTR)
        return {0, 0};
    return outcome;
}

CallResult PollRetried(pollfd* descriptors, std::size_t count, int timeoutMilliseconds) {
    return Call("poll", [&] { return ::poll(descriptors, static_cast<nfds_t>(count), timeoutMilliseconds); });
}

CallResult ChildEnded(pid_t pid, bool& succeeded) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its process id cannot be reused yet and
    // ReapChild or ReapChildIfEnded must still follow.
    CallResult const outcome =
        Call("waitid", [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); });
    if (!outcome.Ok())
        return outcome;
    if (info.si_pid == 0)
        return {0, 0};
    // si_status is an exit code only for CLD_EXITED; for a killed child it is the signal number.
    // Exit 0 gives true, exit 3 or a SIGKILL false. While the child runs, `succeeded` is left as
    // it was.
    succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
    return {1, 0};
}

namespace {

// Where the SIGCHLD handler writes; set once, before the handler is.
int ChildEndNotice = -1;

// Signals of one kind do not queue, so several children ending close together may leave a single
// byte. The reader has to check every child it waits for rather than count bytes.
void WriteChildEndNotice(int) {
    // A full pipe already says what this byte would: it is dropped. errno is
    // the interrupted code's, and stays so.
    KeptErrno const kept;
    (void)::write(ChildEndNotice, "", 1);
}

}  // namespace

CallResult NoticeChildrenEnding(int notice) {
    // Stored before the handler is installed, since a child may end the moment sigaction returns
    // and the handler would otherwise write to -1.
    ChildEndNotice = notice;
    struct sigaction action {};
    action.sa_handler = WriteChildEndNotice;
    // SA_NOCLDSTOP keeps a child that is merely stopped from causing a notice. SA_RESTART resumes
    // many interrupted calls, but never poll, which is why PollDescriptors still has to deal with
    // EINTR.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&action.sa_mask);
    return Call("sigaction", [&] { return ::sigaction(SIGCHLD, &action, nullptr); });
}

}  // namespace tarnek
