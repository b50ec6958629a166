#pragma once
// One thin wrapper per system call the server makes. Each returns what the
// call came to as a CallResult (its result or its errno), retries calls cut
// short by a signal, and never throws; the callers decide what a failure
// means. Calls that open a descriptor hand it to the UniqueFd given them.

#include <cstddef>
#include <cstdint>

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

CallResult Unlink(char const* path);
// lstat(2): the link itself, never what it points to.
CallResult FileStatus(char const* path, struct stat& status);
CallResult ChangeMode(char const* path, mode_t mode);
mode_t SetFileCreationMask(mode_t mask);  // umask(2) cannot fail
// open("/dev/null", O_RDWR), deliberately inheritable: it only ever stands in
// for a missing standard stream.
CallResult OpenNullDevice(UniqueFd& device);

CallResult EpollCreate(UniqueFd& epoll);
CallResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key);
CallResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds);

CallResult BlockSignals(sigset_t const& signals);
// sigaction(2) with SIG_IGN or SIG_DFL.
CallResult SetSignalDisposition(int signal, sighandler_t disposition);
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
// waitpid(-1, WNOHANG): Value is the reaped child's id, 0 when none has ended.
CallResult ReapAnyChild(int& status);

}  // namespace tarnek
