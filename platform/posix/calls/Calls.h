#pragma once
// One thin wrapper per system call the server makes. Each returns what the
// call came to as a CallResult (its result or its errno), retries calls cut
// short by a signal, and never throws; the callers decide what a failure
// means. Calls that open a descriptor hand it to the UniqueFd given them.

#include <cstddef>
#include <cstdint>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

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
// accept4(2): the new socket is non-blocking and close-on-exec unless
// `flags` says otherwise.
CallResult Accept(int fd, UniqueFd& connection, int flags = SOCK_NONBLOCK | SOCK_CLOEXEC);
// setsockopt(SOL_SOCKET, option, 1) for a boolean option.
CallResult EnableSocketOption(int fd, int option);
// send(2) without blocking and without SIGPIPE.
CallResult Send(int fd, void const* data, std::size_t size);
CallResult Read(int fd, void* data, std::size_t size);
CallResult Write(int fd, void const* data, std::size_t size);

// Private anonymous memory in whole pages, for buffers whose memory must go
// back to the system when they are done: nullptr when there is none.
void* MapPages(std::size_t size);
CallResult MapPages(std::size_t size, void*& pages);  // the same, with why it failed
void UnmapPages(void* pages, std::size_t size);


// Files are reached through a directory opened once (O_PATH), so that a
// name is resolved in that directory and nowhere else, whatever happens to
// the path that led to it.
// open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); symbolic links on the way are
// followed. Without O_PATH: O_SEARCH where the system has it, else O_RDONLY,
// which needs the directory to be readable too.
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
// tcgetattr(3) and tcsetattr(3).
CallResult TerminalSettings(int fd, termios& settings);
CallResult SetTerminalSettings(int fd, int when, termios const& settings);
mode_t SetFileCreationMask(mode_t mask);  // umask(2) cannot fail
// open(path, flags, mode) as asked.
CallResult Open(char const* path, int flags, mode_t mode, UniqueFd& file);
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
// sigaction(2) query: whether `signal` is ignored (SIG_IGN).
CallResult SignalIgnored(int signal, bool& ignored);

// pipe2(O_CLOEXEC): both ends blocking; callers set O_NONBLOCK on their own end.
CallResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd);
// pipe2(flags) into two numbers that the caller closes, for a pipe that
// crosses a fork.
CallResult MakePipe(int* ends, int flags);
CallResult SetNonBlocking(int fd);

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
// waitid(P_PID, WEXITED | WNOHANG | WNOWAIT): as ProcessEnded, for a child
// named by its process id.
CallResult ChildEnded(pid_t pid, bool& succeeded);
// sigaction(2) for SIGCHLD: from now on a byte is written to `notice` (a
// non-blocking pipe's write end, kept open for as long as the process
// runs) whenever a child ends. Children stay ours to reap.
CallResult NoticeChildrenEnding(int notice);

}  // namespace tarnek
