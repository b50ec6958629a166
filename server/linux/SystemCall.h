#pragma once
// One thin wrapper per system call the server makes. Each returns what the
// call came to as a CallResult (its result or its errno), retries calls cut
// short by a signal, and never throws; the callers decide what a failure
// means. Calls that open a descriptor hand it to the UniqueFd given them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/linux/PipeAddress.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/UniqueFd.h"

namespace tarnek {

// socket(AF_UNIX, type), non-blocking and close-on-exec.
CallResult OpenSocket(int type, UniqueFd& socket);
CallResult Bind(int fd, PipeAddress const& address);
CallResult Listen(int fd, int backlog);
CallResult Connect(int fd, PipeAddress const& address);
// accept4(2): the new socket is non-blocking and close-on-exec.
CallResult Accept(int fd, UniqueFd& connection);
// setsockopt(SOL_SOCKET, option, 1) for a boolean option.
CallResult EnableSocketOption(int fd, int option);
// getsockopt(SO_PEERCRED): who was on the other end when it connected.
CallResult PeerCredentials(int fd, ucred& credentials);
// send(2) without blocking and without SIGPIPE.
CallResult Send(int fd, void const* data, std::size_t size);
CallResult Read(int fd, void* data, std::size_t size);
CallResult Write(int fd, void const* data, std::size_t size);

// Private anonymous memory in whole pages, for buffers whose memory must go
// back to the system when they are done: nullptr when there is none.
void* MapPages(std::size_t size);
void* RemapPages(void* pages, std::size_t size, std::size_t newSize);  // may move them
void UnmapPages(void* pages, std::size_t size);


// Files are reached through a directory opened once (O_PATH), so that a
// name is resolved in that directory and nowhere else, whatever happens to
// the path that led to it.
// open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); symbolic links on the way are followed.
CallResult OpenDirectory(char const* path, UniqueFd& directory);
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
// flock(LOCK_EX | LOCK_NB): EWOULDBLOCK when another holds it.
CallResult LockExclusively(int fd);
mode_t SetFileCreationMask(mode_t mask);  // umask(2) cannot fail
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

CallResult EpollCreate(UniqueFd& epoll);
CallResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key);
CallResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds);

CallResult BlockSignals(sigset_t const& signals);
// sigaction(2) with SIG_IGN or SIG_DFL.
CallResult SetSignalDisposition(int signal, sighandler_t disposition);
// sigaction(2) query: whether `signal` is ignored (SIG_IGN).
CallResult SignalIgnored(int signal, bool& ignored);
// signalfd(2) for the given (blocked) signals, non-blocking and close-on-exec.
CallResult OpenSignalFd(sigset_t const& signals, UniqueFd& signalFd);

// pipe2(O_CLOEXEC): both ends blocking; callers set O_NONBLOCK on their own end.
CallResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd);
CallResult SetNonBlocking(int fd);

// posix_spawnp(3); Value is the child's process id.
CallResult Spawn(char const* program, posix_spawn_file_actions_t const& actions,
                posix_spawnattr_t const& attributes, char* const argv[]);
CallResult SendSignal(pid_t process, int signal);
uid_t EffectiveUserId();  // geteuid(2) cannot fail
// pidfd_open(2): a descriptor that becomes readable when the process ends.
CallResult OpenProcessFd(pid_t pid, UniqueFd& processFd);
// waitid(P_PIDFD, WEXITED | WNOHANG | WNOWAIT): whether the process has
// ended (Value 1) or not (Value 0), and if so whether it exited with status
// 0; the process stays a zombie, so its id (and its process group's id)
// cannot be reused.
CallResult ProcessEnded(int processFd, bool& succeeded);
// waitid(P_PIDFD, WEXITED, WNOHANG unless `wait`): reaps it; Value 1 once reaped.
CallResult ReapProcess(int processFd, bool wait);
// waitpid(pid, 0): waits for that one child and reaps it.
CallResult ReapChild(pid_t pid, int& status);
// prctl(PR_SET_CHILD_SUBREAPER): orphaned descendants become our children.
CallResult BecomeChildSubreaper();
// The process ids of the calling thread's children, from
// /proc/thread-self/children.
CallResult ListChildren(std::vector<pid_t>& children);
// waitid(P_PID, WEXITED | WNOHANG): reaps that child if it has ended;
// Value 1 once reaped.
CallResult ReapChildIfEnded(pid_t pid);

// poll(2) of `count` descriptors. Not retried: a signal that ends the wait
// early comes back as no events, and the caller works out its timeout again.
CallResult PollDescriptors(pollfd* descriptors, std::size_t count, int timeoutMilliseconds);
// waitid(P_PID, WEXITED | WNOHANG | WNOWAIT): as ProcessEnded, for a child
// named by its process id.
CallResult ChildEnded(pid_t pid, bool& succeeded);
// sigaction(2) for SIGCHLD: from now on a byte is written to `notice` (a
// non-blocking pipe's write end, kept open for as long as the process
// runs) whenever a child ends. Children stay ours to reap.
CallResult NoticeChildrenEnding(int notice);

}  // namespace tarnek
