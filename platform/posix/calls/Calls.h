#pragma once
// One thin wrapper per system call the programs make (the client, the
// server, and the tests' and benchmark's helpers). Each returns what the
// call came to as a CallResult (its result or its errno), retries calls cut
// short by a signal, and never throws; the callers decide what a failure
// means. Calls that open a descriptor hand it to the UniqueFd given them.

#include <cstddef>
#include <cstdint>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

namespace tarnek {

// socket(domain, type, protocol) as asked: `type` carries its own flags.
// Inline, as are Connect and ConnectTo: the client makes each once an
// exchange, and a call of its own would be all they cost.
inline CallResult Socket(int domain, int type, UniqueFd& socket, int protocol = 0) {
    return Adopt(Call("socket", [&] { return ::socket(domain, type, protocol); }), socket);
}
// socket(AF_UNIX, type), non-blocking and close-on-exec.
CallResult OpenSocket(int type, UniqueFd& socket);
CallResult Bind(int fd, PipeAddress const& address);
CallResult BindTo(int fd, sockaddr const* address, socklen_t length);  // any address
CallResult Listen(int fd, int backlog);
// close(2), never retried (UniqueFd.h), for a caller that wants to know.
CallResult Close(int fd);
inline CallResult ConnectTo(int fd, sockaddr const* address, socklen_t length) {  // any address
    return Call("connect", [&] { return ::connect(fd, address, length); });
}
inline CallResult Connect(int fd, PipeAddress const& address) {
    return ConnectTo(fd, reinterpret_cast<sockaddr const*>(&address.Address), address.Length);
}
// accept4(2) (accept(2) and fcntl(2) where the system has no accept4): the
// new socket is non-blocking and close-on-exec unless `flags` says otherwise.
CallResult Accept(int fd, UniqueFd& connection, int flags = SOCK_NONBLOCK | SOCK_CLOEXEC);
// Who is at the other end of a connected Unix-domain socket, as it was when
// it connected: its user, and its process where the system tells it (0
// where it does not). SO_PEERCRED where the system has it, else
// getpeereid(3); ENOSYS where it has neither (TARNEK_HAVE_PEER_USER 0).
// Inline: the client asks it once an exchange.
inline CallResult PeerIdentity(int fd, uid_t& user, pid_t& process) {
#if TARNEK_HAVE_SO_PEERCRED
    ucred credentials{};
    socklen_t length = sizeof credentials;
    CallResult const outcome =
        Call("getsockopt", [&] { return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length); });
    if (outcome.Ok() && length != sizeof credentials)
        return {-1, EPROTO, outcome.Which};
    if (outcome.Ok()) {
        user = credentials.uid;
        process = credentials.pid;
    }
    return outcome;
#elif TARNEK_HAVE_GETPEEREID
    gid_t group = 0;
    CallResult const outcome = Call("getpeereid", [&] { return ::getpeereid(fd, &user, &group); });
    process = 0;
    return outcome;
#else
    (void)fd;
    (void)user;
    process = 0;
    return {-1, ENOSYS, "getsockopt"};
#endif
}

// setsockopt(2) and getsockopt(2) as asked; the first inline, as the client
// sets one on each exchange's socket.
inline CallResult SetSocketOption(int fd, int level, int option, void const* value, socklen_t length) {
    return Call("setsockopt", [&] { return ::setsockopt(fd, level, option, value, length); });
}
CallResult GetSocketOption(int fd, int level, int option, void* value, socklen_t& length);
// shutdown(2).
CallResult ShutDown(int fd, int how);
// setsockopt(SOL_SOCKET, option, 1) for a boolean option.
CallResult EnableSocketOption(int fd, int option);
// send(2) without blocking and without SIGPIPE.
CallResult Send(int fd, void const* data, std::size_t size);
// send(2) and recv(2) with `flags` as asked (a send that may block, a
// recv that peeks at what waits). Inline: a packet exchange makes one of
// each, and a call of its own would cost it more than the work.
inline CallResult SendWith(int fd, void const* data, std::size_t size, int flags) {
    return Call("send", [&] { return ::send(fd, data, size, flags); });
}
inline CallResult ReceiveWith(int fd, void* data, std::size_t size, int flags) {
    return Call("recv", [&] { return ::recv(fd, data, size, flags); });
}
// sendto(2) as asked.
CallResult SendTo(int fd, void const* data, std::size_t size, int flags, sockaddr const* to, socklen_t length);
CallResult Read(int fd, void* data, std::size_t size);
// read(2) once: a signal that cuts it short is an answer (EINTR), for a
// reader that must look at what the signal did.
CallResult ReadOnce(int fd, void* data, std::size_t size);
CallResult Write(int fd, void const* data, std::size_t size);

// Private anonymous memory in whole pages, for buffers whose memory must go
// back to the system when they are done: nullptr when there is none.
void* MapPages(std::size_t size);
CallResult MapPages(std::size_t size, void*& pages);  // the same, with why it failed
void UnmapPages(void* pages, std::size_t size);
// Pages from MapPages grown or shrunk from `size` to `newSize`, their first
// `kept` bytes kept: mremap(MREMAP_MAYMOVE) where the system has it (the
// pages move, not their bytes), else new pages with the bytes copied over
// and the old ones given back. nullptr when there is no room; the old pages
// are then as they were.
void* ResizePages(void* pages, std::size_t size, std::size_t newSize, std::size_t kept);


// Files are reached through a directory opened once (O_PATH), so that a
// name is resolved in that directory and nowhere else, whatever happens to
// the path that led to it.
// open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); symbolic links on the way are
// followed. Without O_PATH: O_SEARCH where the system has it, else O_RDONLY,
// which needs the directory to be readable too.
CallResult OpenDirectory(char const* path, UniqueFd& directory);
// fdopendir(3): a directory stream over `fd`, which it then owns.
CallResult OpenDirectoryStream(int fd, DIR*& stream);
// fchdir(2).
CallResult ChangeDirectory(int directory);
// fstatat(AT_SYMLINK_NOFOLLOW): the entry itself, never what it points to.
CallResult FileStatusAt(int directory, char const* name, struct stat& status);
CallResult FileStatusOf(int fd, struct stat& status);  // fstat(2)
// unlinkat(2) of a file, never of a directory.
CallResult UnlinkAt(int directory, char const* name);
// openat(O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600):
// a lock file, never reached through a symbolic link, never blocking on a FIFO.
CallResult OpenLockFile(int directory, char const* name, UniqueFd& lock);
// flock(LOCK_EX | LOCK_NB), or a write lock of fcntl(F_SETLK) over the whole
// file where the system has no flock: EWOULDBLOCK when another holds it.
CallResult LockExclusively(int fd);
// tcgetattr(3) and tcsetattr(3).
CallResult TerminalSettings(int fd, termios& settings);
CallResult SetTerminalSettings(int fd, int when, termios const& settings);
mode_t SetFileCreationMask(mode_t mask);  // umask(2) cannot fail
// open(path, flags, mode) as asked.
CallResult Open(char const* path, int flags, mode_t mode, UniqueFd& file);
// The same, the new descriptor's number in Value, for a caller that owns it
// another way (a standard descriptor, a directory stream); and openat(2) so.
CallResult OpenNumber(char const* path, int flags, mode_t mode = 0);
CallResult OpenNumberAt(int directory, char const* name, int flags, mode_t mode);
// fchmod(2).
CallResult ChangeMode(int fd, mode_t mode);
// stat(2) and lstat(2) of a path.
CallResult FileStatus(char const* path, struct stat& status);
CallResult LinkStatus(char const* path, struct stat& status);
// mkdir(2).
CallResult MakeDirectory(char const* path, mode_t mode);
// mkdtemp(3): `pattern` ends in XXXXXX, which the call fills in.
CallResult MakeTemporaryDirectory(char* pattern);
// faccessat(AT_FDCWD, path, mode, AT_EACCESS): whether the effective user may.
CallResult MayAccess(char const* path, int mode);
// unlink(2).
CallResult Unlink(char const* path);
// open(path, flags | O_CLOEXEC | O_NOCTTY) of an existing file.
CallResult OpenExisting(char const* path, int flags, UniqueFd& file);
// poll(2) of one descriptor for `events`, without waiting.
bool ReadyNow(int fd, short events);
// The soft RLIMIT_NOFILE: descriptors are numbered below it.
long DescriptorLimit();
// How many descriptors the process has open below `limit`: those above it
// take no number that could be handed out.
long OpenDescriptorCount(long limit);
// open("/dev/null", O_RDWR), deliberately inheritable: it only ever stands in
// for a missing standard stream.
CallResult OpenNullDevice(UniqueFd& device);

CallResult BlockSignals(sigset_t const& signals);
// sigaction(2) with SIG_IGN or SIG_DFL.
CallResult SetSignalDisposition(int signal, sighandler_t disposition);
// sigaction(2) and sigprocmask(2) as asked (`action`, `signals` or
// `previous` may be null), for the start-up's and the terminal's handling of
// signals; code that runs in a signal handler makes its calls directly
// (tests/CheckCallLayer.py lists where).
CallResult ChangeSignalAction(int signal, struct sigaction const* action, struct sigaction* previous);
CallResult ChangeSignalMask(int how, sigset_t const* signals, sigset_t* previous);
// sigaction(2) with `handler`, no signal blocked while it runs beyond its
// own, and `flags` (SA_RESTART ...).
CallResult SetSignalHandler(int signal, void (*handler)(int), int flags);
// sigaction(2) query: whether `signal` is ignored (SIG_IGN).
CallResult SignalIgnored(int signal, bool& ignored);

// pipe2(O_CLOEXEC): both ends blocking; callers set O_NONBLOCK on their own end.
CallResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd);
// pipe2(flags) into two numbers that the caller closes, for a pipe that
// crosses a fork; pipe(2) and fcntl(2) where the system has no pipe2.
CallResult MakePipe(int* ends, int flags);
// Closes every descriptor from `from` to `to`, both included, and none at
// or above `limit`: close_range(2) where the system has it, else one close
// at a time. Async-signal-safe, for a child between fork and exec.
void CloseRange(int from, int to, long limit);
// posix_spawn_file_actions_addclosefrom_np(lowest): the program gets no
// descriptor from `lowest` on. Where the system has no such action, every
// descriptor of the process from `lowest` on is made close-on-exec instead,
// once: ours are all made so, and only what the process inherited is not.
// The error number of the call (0: none), as the posix_spawn family answers.
int AddCloseFrom(posix_spawn_file_actions_t& actions, int lowest);
CallResult SetNonBlocking(int fd);
// fcntl(F_SETFD, FD_CLOEXEC).
CallResult SetCloseOnExec(int fd);

// posix_spawnp(3); Value is the child's process id.
CallResult Spawn(char const* program, posix_spawn_file_actions_t const& actions,
                posix_spawnattr_t const& attributes, char* const argv[]);
CallResult SendSignal(pid_t process, int signal);
// getpgid(2): Value is the process group of `process` (0: the caller).
CallResult ProcessGroupOf(pid_t process);
uid_t EffectiveUserId();  // geteuid(2) cannot fail
// waitpid(pid, 0): waits for that one child and reaps it.
CallResult ReapChild(pid_t pid, int& status);
// waitid(P_PID, WEXITED | WNOHANG): reaps that child if it has ended;
// Value 1 once reaped.
CallResult ReapChildIfEnded(pid_t pid);

// poll(2) of `count` descriptors. Not retried: a signal that ends the wait
// early comes back as no events, and the caller works out its timeout again.
CallResult PollDescriptors(pollfd* descriptors, std::size_t count, int timeoutMilliseconds);
// The same, made again with the same timeout when a signal cuts it short:
// for a caller that does not wait (0) or waits without end (-1).
CallResult PollRetried(pollfd* descriptors, std::size_t count, int timeoutMilliseconds);
// waitid(P_PID, WEXITED | WNOHANG | WNOWAIT): as ProcessEnded, for a child
// named by its process id.
CallResult ChildEnded(pid_t pid, bool& succeeded);
// sigaction(2) for SIGCHLD: from now on a byte is written to `notice` (a
// non-blocking pipe's write end, kept open for as long as the process
// runs) whenever a child ends. Children stay ours to reap.
CallResult NoticeChildrenEnding(int notice);

}  // namespace tarnek
