#include "server/linux/SystemCall.h"

#include "platform/posix/SystemCall.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnek {

namespace {

sockaddr const* AsSocketAddress(PipeAddress const& address) {
    return reinterpret_cast<sockaddr const*>(&address.Address);
}

}  // namespace

CallResult OpenSocket(int type, UniqueFd& socket) {
    return Adopt(Call([&] { return ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }), socket);
}

CallResult Bind(int fd, PipeAddress const& address) {
    return Call([&] { return ::bind(fd, AsSocketAddress(address), address.Length); });
}

CallResult Listen(int fd, int backlog) {
    return Call([&] { return ::listen(fd, backlog); });
}

CallResult Connect(int fd, PipeAddress const& address) {
    return Call([&] { return ::connect(fd, AsSocketAddress(address), address.Length); });
}

CallResult Accept(int fd, UniqueFd& connection) {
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

CallResult Write(int fd, void const* data, std::size_t size) {
    return Call([&] { return ::write(fd, data, size); });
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

CallResult Unlink(char const* path) {
    return Call([&] { return ::unlink(path); });
}

CallResult FileStatus(char const* path, struct stat& status) {
    return Call([&] { return ::lstat(path, &status); });
}

CallResult ChangeMode(char const* path, mode_t mode) {
    return Call([&] { return ::chmod(path, mode); });
}

mode_t SetFileCreationMask(mode_t mask) {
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
    return Call([&] { return ::sigprocmask(SIG_BLOCK, &signals, nullptr); });
}

CallResult SetSignalDisposition(int signal, sighandler_t disposition) {
    struct sigaction action {};
    action.sa_handler = disposition;
    ::sigemptyset(&action.sa_mask);
    return Call([&] { return ::sigaction(signal, &action, nullptr); });
}

CallResult OpenSignalFd(sigset_t const& signals, UniqueFd& signalFd) {
    return Adopt(Call([&] { return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC); }), signalFd);
}

CallResult MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    CallResult const outcome = Call([&] { return ::pipe2(ends, O_CLOEXEC); });
    if (outcome.Ok()) {
        readEnd.Reset(ends[0]);
        writeEnd.Reset(ends[1]);
    }
    return outcome;
}

CallResult SetNonBlocking(int fd) {
    CallResult const flags = Call([&] { return ::fcntl(fd, F_GETFL); });
    if (!flags.Ok())
        return flags;
    return Call([&] { return ::fcntl(fd, F_SETFL, static_cast<int>(flags.Value) | O_NONBLOCK); });
}

CallResult Spawn(char const* program, posix_spawn_file_actions_t const& actions,
                posix_spawnattr_t const& attributes, char* const argv[]) {
    pid_t child = -1;
    int const error = ::posix_spawnp(&child, program, &actions, &attributes, argv, environ);
    return FromErrorNumber(error, child);
}

CallResult SendSignal(pid_t process, int signal) {
    return Call([&] { return ::kill(process, signal); });
}

uid_t EffectiveUserId() {
    return ::geteuid();
}

CallResult ReapAnyChild(int& status) {
    return Call([&] { return ::waitpid(-1, &status, WNOHANG); });
}

}  // namespace tarnek
