#pragma once
// The signals that stop the server. Every signal whose default action is to
// end the process without a core dump (SIGHUP when the terminal goes,
// SIGINT, SIGTERM, SIGALRM, SIGUSR1 ...) is taken from a descriptor the
// event loop watches instead, so that each ends the server the same clean
// way: its programs ended, its socket file removed. The signals that dump
// core are left alone: they report a fault, or are asked for to get a core.
//
// Where the system has signalfd, they are blocked and read from one
// (server/linux/SignalDescriptor.h); elsewhere a sigaction(2) handler writes
// each into a pipe (server/posix/SelfPipe.h). Either way the loop sees a
// descriptor that becomes readable, and takes the signals from it.

#include <optional>

#include "platform/posix/calls/UniqueFd.h"
#include "server/ServerError.h"

namespace tarnek {

// Sets the dispositions (SIGPIPE ignored, SIGCHLD at its default so that
// programs stay ours to reap) and returns a non-blocking descriptor that is
// readable while a stop signal is waiting to be taken. A stop signal that
// we were started with ignored stays ignored (SIGHUP under nohup, say),
// except SIGINT and SIGTERM, which a shell ignores for background jobs
// without being asked.
std::optional<ServerError> OpenStopSignals(UniqueFd& signals);

// The number of one stop signal that arrived, taken from `signals`; 0 when
// none is waiting.
int TakeStopSignal(int signals);

}  // namespace tarnek
