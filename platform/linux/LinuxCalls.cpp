#include "platform/linux/LinuxCalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if TARNEK_HAVE_SIGNALFD
#include <sys/signalfd.h>
#endif

namespace tarnek {

#if TARNEK_HAVE_SO_PEERCRED
CallResult PeerCredentials(int fd, ucred& credentials) {
    socklen_t length = sizeof credentials;
    CallResult const outcome =
        Call([&] { return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length); });
    if (outcome.Ok() && length != sizeof credentials)
        return {-1, EPROTO};
    return outcome;
}
#endif

#if TARNEK_HAVE_MREMAP
void* RemapPages(void* pages, std::size_t size, std::size_t newSize) {
    void* const moved = ::mremap(pages, size, newSize, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}
#endif

#if TARNEK_HAVE_EPOLL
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
#endif

#if TARNEK_HAVE_SIGNALFD
CallResult OpenSignalFd(sigset_t const& signals, UniqueFd& signalFd) {
    return Adopt(Call([&] { return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC); }), signalFd);
}
#endif

#if TARNEK_HAVE_PIDFD
namespace {

// waitid's P_PIDFD (Linux 5.4), which this C library's headers do not name yet.
constexpr auto ProcessFdIdType = static_cast<idtype_t>(3);

}  // namespace

CallResult OpenProcessFd(pid_t pid, UniqueFd& processFd) {
    // Called directly: this C library's wrapper is declared without C linkage.
    return Adopt(Call([&] { return ::syscall(SYS_pidfd_open, pid, 0); }), processFd);
}

CallResult ProcessEnded(int processFd, bool& succeeded) {
    siginfo_t info{};
    CallResult const outcome = Call([&] {
        return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, WEXITED | WNOHANG | WNOWAIT);
    });
    if (!outcome.Ok())
        return outcome;
    // WNOHANG leaves si_pid 0 while the process runs.
    if (info.si_pid == 0)
        return {0, 0};
    succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
    return {1, 0};
}

CallResult ReapProcess(int processFd, bool wait) {
    siginfo_t info{};
    int const options = WEXITED | (wait ? 0 : WNOHANG);
    CallResult const outcome =
        Call([&] { return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, options); });
    if (!outcome.Ok())
        return outcome;
    return {info.si_pid == 0 ? 0 : 1, 0};
}
#endif

#if TARNEK_HAVE_SUBREAPER
CallResult BecomeChildSubreaper() {
    return Call([] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); });
}

CallResult ListChildren(std::vector<pid_t>& children) {
    children.clear();
    CallResult const opened = Call([] { return ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC); });
    if (!opened.Ok())
        return opened;
    UniqueFd const file(static_cast<int>(opened.Value));
    // "PID PID ... " with a blank after each; a number may span two reads.
    char text[512];
    long pid = 0;
    bool inNumber = false;
    for (;;) {
        CallResult const got = Call([&] { return ::read(file.Get(), text, sizeof text); });
        if (!got.Ok())
            return got;
        if (got.Value == 0)
            break;
        for (long i = 0; i < got.Value; ++i) {
            char const c = text[i];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                children.push_back(static_cast<pid_t>(pid));
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber)
        children.push_back(static_cast<pid_t>(pid));
    return {0, 0};
}
#endif

}  // namespace tarnek
