#pragma once
// Signals read from a signalfd(2): blocked, so that no handler ever runs,
// and queued to a descriptor the event loop watches.

#include <span>

#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

namespace tarnek {

// Blocks `signals` and opens a non-blocking, close-on-exec signalfd for them.
CallResult OpenSignalDescriptor(std::span<int const> signals, UniqueFd& readable);

// The number of one signal taken from the signalfd; 0 when none is waiting.
int TakeSignalDescriptorSignal(int readable);

}  // namespace tarnek
