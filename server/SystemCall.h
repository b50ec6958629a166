#pragma once
// One thin wrapper per system call the server makes. Each returns what the
// call came to as a small value (its result or its errno), retries calls cut
// short by a signal, and never throws; the callers decide what a failure
// means. errno is read in exactly one place, SystemCall.cpp.

#include <cstddef>
#include <cstdint>

#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/linux/PipeAddress.h"
#include "server/UniqueFd.h"

namespace tarnek {

// The outcome of one call: Error is 0 and Value the call's result, or Error
// is the errno it failed with.
struct SysResult {
    long Value = 0;
    int Error = 0;
    bool Ok() const { return Error == 0; }
};

// The outcome of a call that opens a descriptor.
struct FdResult {
    UniqueFd Fd;
    int Error = 0;
    bool Ok() const { return Error == 0; }
};

// socket(AF_UNIX, type), non-blocking and close-on-exec.
FdResult OpenSocket(int type);
SysResult Bind(int fd, PipeAddress const& address);
SysResult Listen(int fd, int backlog);
SysResult Connect(int fd, PipeAddress const& address);
// accept4(2): the new socket is non-blocking and close-on-exec.
FdResult Accept(int fd);
// setsockopt(SOL_SOCKET, option, 1) for a boolean option.
SysResult EnableSocketOption(int fd, int option);
// getsockopt(SO_PEERCRED): who was on the other end when it connected.
SysResult PeerCredentials(int fd, ucred& credentials);
// recvmsg(2); MSG_DONTWAIT and MSG_CMSG_CLOEXEC are always added.
SysResult ReceiveMessage(int fd, msghdr& message);
// send(2) without blocking and without SIGPIPE.
SysResult Send(int fd, void const* data, std::size_t size);
SysResult Read(int fd, void* data, std::size_t size);
SysResult Write(int fd, void const* data, std::size_t size);

// Files are reached through a directory opened once (O_PATH), so that a
// name is resolved in that directory and nowhere else, whatever happens to
// the path that led to it.
// open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); symbolic links on the way are followed.
FdResult OpenDirectory(char const* path);
// fchdir(2).
SysResult ChangeDirectory(int directory);
// fstatat(AT_SYMLINK_NOFOLLOW): the entry itself, never what it points to.
SysResult FileStatusAt(int directory, char const* name, struct stat& status);
SysResult FileStatusOf(int fd, struct stat& status);  // fstat(2)
// unlinkat(2) of a file, never of a directory.
SysResult UnlinkAt(int directory, char const* name);
// openat(O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600):
// a lock file, never reached through a symbolic link, never blocking on a FIFO.
FdResult OpenLockFile(int directory, char const* name);
// flock(LOCK_EX | LOCK_NB): EWOULDBLOCK when another holds it.
SysResult LockExclusively(int fd);
mode_t SetFileCreationMask(mode_t mask);  // umask(2) cannot fail
// open(path, flags | O_CLOEXEC | O_NOCTTY) of an existing file.
FdResult OpenExisting(char const* path, int flags);
// poll(2) of one descriptor for `events`, without waiting.
bool ReadyNow(int fd, short events);
// The soft RLIMIT_NOFILE: descriptors are numbered below it.
long DescriptorLimit();
// How many descriptors the process has open below `limit`: those above it
// take no number that could be handed out.
long OpenDescriptorCount(long limit);
// open("/dev/null", O_RDWR), deliberately inheritable: it only ever stands in
// for a missing standard stream.
FdResult OpenNullDevice();

FdResult EpollCreate();
SysResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key);
SysResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds);

SysResult BlockSignals(sigset_t const& signals);
// sigaction(2) with SIG_IGN or SIG_DFL.
SysResult SetSignalDisposition(int signal, sighandler_t disposition);
// sigaction(2) query: whether `signal` is ignored (SIG_IGN).
SysResult SignalIgnored(int signal, bool& ignored);
// signalfd(2) for the given (blocked) signals, non-blocking and close-on-exec.
FdResult OpenSignalFd(sigset_t const& signals);

// pipe2(O_CLOEXEC): both ends blocking; callers set O_NONBLOCK on their own end.
SysResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd);
SysResult SetNonBlocking(int fd);

// posix_spawnp(3); Value is the child's process id.
SysResult Spawn(char const* program, posix_spawn_file_actions_t const& actions,
                posix_spawnattr_t const& attributes, char* const argv[]);
SysResult SendSignal(pid_t process, int signal);
uid_t EffectiveUserId();  // geteuid(2) cannot fail
// pidfd_open(2): a descriptor that becomes readable when the process ends.
FdResult OpenProcessFd(pid_t pid);
// waitid(P_PIDFD, WEXITED | WNOHANG | WNOWAIT): whether the process has
// ended (Value 1) or not (Value 0), and if so whether it exited with status
// 0; the process stays a zombie, so its id (and its process group's id)
// cannot be reused.
SysResult ProcessEnded(int processFd, bool& succeeded);
// waitid(P_PIDFD, WEXITED, WNOHANG unless `wait`): reaps it; Value 1 once reaped.
SysResult ReapProcess(int processFd, bool wait);
// waitpid(pid, 0): waits for that one child and reaps it.
SysResult ReapChild(pid_t pid, int& status);

}  // namespace tarnek
