#include "server/linux/SignalDescriptor.h"

#include <csignal>
#include <cstddef>

#include <sys/signalfd.h>

#include "platform/linux/calls/LinuxCalls.h"
#include "platform/posix/calls/Calls.h"

namespace tarnek {

CallResult OpenSignalDescriptor(std::span<int const> signals, UniqueFd& readable) {
    sigset_t set;
    sigemptyset(&set);
    for (int const signal : signals)
        sigaddset(&set, signal);
    CallResult const blocked = BlockSignals(set);
    if (!blocked.Ok())
        return blocked;
    return OpenSignalFd(set, readable);
}

int TakeSignalDescriptorSignal(int readable) {
    signalfd_siginfo info{};
    CallResult const got = Read(readable, &info, sizeof info);
    // An empty queue and a failed read both give 0, which is no signal's number.
    if (!got.Ok() || static_cast<std::size_t>(got.Value) != sizeof info)
        return 0;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace tarnek
