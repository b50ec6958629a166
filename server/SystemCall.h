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

// Private anonymous memory in whole pages, for buffers whose memory must go
// back to the system when they are done: nullptr when there is none.
void* MapPages(std::size_t size);
void* RemapPages(void* pages, std::size_t size, std::size_t newSize);  // may move them
void UnmapPages(void* pages, std::size_t size);

SysResult Unlink(char const* path);
// lstat(2): the link itself, never what it points to.
SysResult FileStatus(char const* path, struct stat& status);
SysResult ChangeMode(char const* path, mode_t mode);
mode_t SetFileCreationMask(mode_t mask);  // umask(2) cannot fail
// open("/dev/null", O_RDWR), deliberately inheritable: it only ever stands in
// for a missing standard stream.
FdResult OpenNullDevice();

FdResult EpollCreate();
SysResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key);
SysResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds);

SysResult BlockSignals(sigset_t const& signals);
// sigaction(2) with SIG_IGN or SIG_DFL.
SysResult SetSignalDisposition(int signal, sighandler_t disposition);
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
// waitpid(-1, WNOHANG): Value is the reaped child's id, 0 when none has ended.
SysResult ReapAnyChild(int& status);

}  // namespace tarnek
