#include "server/SystemCall.h"

#include "platform/linux/SystemCall.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnek {

namespace {

// The one place errno is read: a negative result means the call failed and
// errno says why.
SysResult Outcome(long result) {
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

sockaddr const* AsSocketAddress(PipeAddress const& address) {
    return reinterpret_cast<sockaddr const*>(&address.Address);
}

}  // namespace

void CloseDescriptor(int fd) {
    // Never retried: on Linux the descriptor is gone even when close reports
    // EINTR, and a retry could close a descriptor opened meanwhile.
    (void)::close(fd);
}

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

FdResult Accept(int fd) {
    return AsFd(Retry([&] { return ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
}

SysResult EnableSocketOption(int fd, int option) {
    int const on = 1;
    return Retry([&] { return ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on); });
}

SysResult PeerCredentials(int fd, ucred& credentials) {
    socklen_t length = sizeof credentials;
    SysResult const outcome =
        Retry([&] { return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length); });
    if (outcome.Ok() && length != sizeof credentials)
        return {-1, EPROTO};
    return outcome;
}

SysResult ReceiveMessage(int fd, msghdr& message) {
    return Retry([&] { return ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC); });
}

SysResult Send(int fd, void const* data, std::size_t size) {
    return Retry([&] { return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

SysResult Read(int fd, void* data, std::size_t size) {
    return Retry([&] { return ::read(fd, data, size); });
}

SysResult Write(int fd, void const* data, std::size_t size) {
    return Retry([&] { return ::write(fd, data, size); });
}

void* MapPages(std::size_t size) {
    void* const pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void* RemapPages(void* pages, std::size_t size, std::size_t newSize) {
    void* const moved = ::mremap(pages, size, newSize, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void UnmapPages(void* pages, std::size_t size) {
    (void)::munmap(pages, size);
}

SysResult Unlink(char const* path) {
    return Retry([&] { return ::unlink(path); });
}

SysResult FileStatus(char const* path, struct stat& status) {
    return Retry([&] { return ::lstat(path, &status); });
}

SysResult ChangeMode(char const* path, mode_t mode) {
    return Retry([&] { return ::chmod(path, mode); });
}

mode_t SetFileCreationMask(mode_t mask) {
    return ::umask(mask);
}

FdResult OpenNullDevice() {
    return AsFd(Retry([] { return ::open("/dev/null", O_RDWR); }));
}

FdResult EpollCreate() {
    return AsFd(Retry([] { return ::epoll_create1(EPOLL_CLOEXEC); }));
}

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

FdResult OpenSignalFd(sigset_t const& signals) {
    return AsFd(Retry([&] { return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC); }));
}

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
    return Retry([&] { return ::fcntl(fd, F_SETFL, static_cast<int>(flags.Value) | O_NONBLOCK); });
}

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

SysResult ReapAnyChild(int& status) {
    return Retry([&] { return ::waitpid(-1, &status, WNOHANG); });
}

}  // namespace tarnek
