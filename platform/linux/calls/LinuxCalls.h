#pragma once
// The calls that Linux alone has, wrapped as platform/posix/calls/Calls.h wraps
// the portable ones: each returns a CallResult, retries a call cut short by
// a signal, and hands a descriptor it opens to the UniqueFd given it. Each
// group is there only where its capability is (cmake/Capabilities.cmake).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#if TARNEK_HAVE_EPOLL
#include <sys/epoll.h>
#endif

#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

namespace tarnek {

#if TARNEK_HAVE_SO_PEERCRED
// getsockopt(SO_PEERCRED): who was on the other end when it connected.
CallResult PeerCredentials(int fd, ucred& credentials);
#endif

#if TARNEK_HAVE_MREMAP
// mremap(MREMAP_MAYMOVE) of pages from MapPages (Calls.h): nullptr when there is no room.
void* RemapPages(void* pages, std::size_t size, std::size_t newSize);  // may move them
#endif

#if TARNEK_HAVE_EPOLL
CallResult EpollCreate(UniqueFd& epoll);
CallResult EpollControl(int epoll, int operation, int fd, std::uint32_t events, std::uint64_t key);
CallResult EpollWait(int epoll, epoll_event* events, int capacity, int timeoutMilliseconds);
#endif

#if TARNEK_HAVE_SIGNALFD
// signalfd(2) for the given (blocked) signals, non-blocking and close-on-exec.
CallResult OpenSignalFd(sigset_t const& signals, UniqueFd& signalFd);
#endif

#if TARNEK_HAVE_PIDFD
// pidfd_open(2): a descriptor that becomes readable when the process ends.
CallResult OpenProcessFd(pid_t pid, UniqueFd& processFd);
// waitid(P_PIDFD, WEXITED | WNOHANG | WNOWAIT): whether the process has
// ended (Value 1) or not (Value 0), and if so whether it exited with status
// 0; the process stays a zombie, so its id (and its process group's id)
// cannot be reused.
CallResult ProcessEnded(int processFd, bool& succeeded);
// waitid(P_PIDFD, WEXITED, WNOHANG unless `wait`): reaps it; Value 1 once reaped.
CallResult ReapProcess(int processFd, bool wait);
#endif

#if TARNEK_HAVE_SUBREAPER
// prctl(PR_SET_CHILD_SUBREAPER): orphaned descendants become our children.
CallResult BecomeChildSubreaper();
// The process ids of the calling thread's children, from
// /proc/thread-self/children.
CallResult ListChildren(std::vector<pid_t>& children);
#endif

}  // namespace tarnek
