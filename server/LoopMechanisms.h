#pragma once
// The mechanisms the server's loop (server/posix/) is built on, each chosen
// here by its capability (cmake/Capabilities.cmake) and nowhere else: the
// portable pieces of server/posix/ where the system has nothing better,
// Linux's of server/linux/ where it has. The loop names only the choice,
// and holds each piece by its own type, so that its calls stay direct.

#include <span>

#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

#if TARNEK_HAVE_EPOLL
#include "server/linux/EpollPoller.h"
#else
#include "server/posix/PollPoller.h"
#endif

#if TARNEK_HAVE_PIDFD
#include "server/linux/PidfdChildWatch.h"
#else
#include "server/posix/SignalChildWatch.h"
#endif

#if TARNEK_HAVE_SIGNALFD
#include "server/linux/SignalDescriptor.h"
#else
#include "server/posix/SelfPipe.h"
#endif

namespace tarnek {

// What the loop waits on (Poller.h): epoll(7), else poll(2).
#if TARNEK_HAVE_EPOLL
using SystemPoller = EpollPoller;
#else
using SystemPoller = PollPoller;
#endif

// How a program's end is seen: its pidfd, else SIGCHLD.
#if TARNEK_HAVE_PIDFD
using ChildWatch = PidfdChildWatch;
#else
using ChildWatch = SignalChildWatch;
#endif

// Where the stop signals are read from: a signalfd, else a self-pipe that
// their handler writes to. Both read as a descriptor that becomes readable
// when one has come.
inline CallResult OpenStopSignalSource(std::span<int const> signals, UniqueFd& readable) {
#if TARNEK_HAVE_SIGNALFD
    return OpenSignalDescriptor(signals, readable);
#else
    return OpenSelfPipe(signals, readable);
#endif
}

// The next stop signal that has come (0: none).
inline int TakeStopSignalFrom(int readable) {
#if TARNEK_HAVE_SIGNALFD
    return TakeSignalDescriptorSignal(readable);
#else
    return TakeSelfPipeSignal(readable);
#endif
}

}  // namespace tarnek
