#pragma once
// The signals that stop the server. Every signal whose default action is to
// end the process without a core dump (SIGHUP when the terminal goes,
// SIGINT, SIGTERM, SIGALRM, SIGUSR1 ...) is blocked and read from a
// signalfd instead, so that each ends the server the same clean way: its
// programs ended, its socket file removed. The signals that dump core are
// left alone: they report a fault, or are asked for to get a core.

#include <optional>

#include "platform/posix/UniqueFd.h"
#include "server/ServerError.h"

namespace tarnek {

// Sets the dispositions (SIGPIPE ignored, SIGCHLD at its default so that
// programs stay ours to reap) and returns a non-blocking signalfd for the
// stop signals, which are then blocked. A stop signal that we were started
// with ignored stays ignored (SIGHUP under nohup, say), except SIGINT and
// SIGTERM, which a shell ignores for background jobs without being asked.
std::optional<ServerError> OpenStopSignals(UniqueFd& signals);

}  // namespace tarnek
