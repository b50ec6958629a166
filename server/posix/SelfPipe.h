#pragma once
// Signals made readable on a descriptor with nothing but sigaction(2) and a
// pipe: a handler writes the number of each signal that arrives into the
// pipe, whose read end the event loop watches like any other descriptor. For
// systems without signalfd; the signals stay unblocked, so a handler runs,
// cut short nothing but a system call (which our calls retry) and leaves
// errno as it found it.

#include <span>

#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

namespace tarnek {

// Makes the pipe (both ends non-blocking and close-on-exec) and installs the
// handler for each of `signals`; the read end goes to `readable`. One pipe
// per process: a second call fails with EBUSY while the first one's write
// end is open. Signals that arrive faster than the loop reads are kept up
// to the pipe's capacity; past it the handler drops them, which loses
// nothing while any one of them is still unread.
CallResult OpenSelfPipe(std::span<int const> signals, UniqueFd& readable);

// The number of one signal that arrived, taken from the read end; 0 when
// none is waiting.
int TakeSelfPipeSignal(int readable);

// Puts the given signals back to their default action and closes the write
// end, so that OpenSelfPipe may be called again (for tests).
void CloseSelfPipe(std::span<int const> signals);

}  // namespace tarnek
