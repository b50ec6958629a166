#include "platform/linux/calls/LinuxCalls.h"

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
        Call("getsockopt", [&] { return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length); });
    if (outcome.Ok() && length != sizeof credentials)
        return {-1, EPROTO, outcome.Which};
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
    return Adopt(Call("epoll_create1", [] { return ::epoll_create1(EPOLL_CLOEXEC); }), epoll);
}

CallResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return Call("epoll_ctl", [&] { return ::epoll_ctl(epoll, operation, fd, &event); });
}

CallResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds) {
    // Not retried: a signal ending the wait early is harmless, and the caller
    // recomputes its timeout on every turn anyway.
    CallResult const outcome = CallOnce("epoll_wait", [&] { return ::epoll_wait(epoll, events, capacity, timeoutMilliseconds); });
    if (outcome.Error == EINTR)
        return {0, 0, outcome.Which};
    return outcome;
}
#endif

#if TARNEK_HAVE_SIGNALFD
CallResult OpenSignalFd(sigset_t const& signals, UniqueFd& signalFd) {
    return Adopt(Call("signalfd", [&] { return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC); }), signalFd);
}
#endif

#if TARNEK_HAVE_PIDFD
namespace {

// waitid's P_PIDFD (Linux 5.4), which this C library's headers do not name yet.
constexpr auto ProcessFdIdType = static_cast<idtype_t>(3);

}  // namespace

CallResult OpenProcessFd(pid_t pid, UniqueFd& processFd) {
    // Called directly: this C library's wrapper is declared without C linkage.
    return Adopt(Call("pidfd_open", [&] { return ::syscall(SYS_pidfd_open, pid, 0); }), processFd);
}

CallResult ProcessEnded(int processFd, bool& succeeded) {
    siginfo_t info{};
    CallResult const outcome = Call("waitid", [&] {
        return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, WEXITED | WNOHANG | WNOWAIT);
    });
    if (!outcome.Ok())
        return outcome;
    // WNOHANG leaves si_pid 0 while the process runs.
    if (info.si_pid == 0)
        return {0, 0, outcome.Which};
    succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
    return {1, 0, outcome.Which};
}

CallResult ReapProcess(int processFd, bool wait) {
    siginfo_t info{};
    int const options = WEXITED | (wait ? 0 : WNOHANG);
    CallResult const outcome =
        Call("waitid", [&] { return ::waitid(ProcessFdIdType, static_cast<id_t>(processFd), &info, options); });
    if (!outcome.Ok())
        return outcome;
    return {info.si_pid == 0 ? 0 : 1, 0, outcome.Which};
}
#endif

#if TARNEK_HAVE_SUBREAPER
// ListChildren is in ChildList.cpp: it needs the C++ run-time library, which
// the client and the lean benchmark helpers that link this do not.
CallResult BecomeChildSubreaper() {
    return Call("prctl", [] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); });
}

#endif

}  // namespace tarnek
