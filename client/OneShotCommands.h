#pragma once

#include "client/ClientBuffers.h"
#include "client/ClientOptions.h"
#include "client/CommandLoop.h"
#include "client/PipeTransaction.h"

namespace tarnek {

// Sends each -c command of the pieces in order, through `command`, as its
// own exchange, and writes each reply (up to its first NUL) and the
// system's line end. Nothing is read from standard input and "quit" means
// nothing special. The first failed exchange ends the run with its reason on
// standard error and exit code 3; otherwise the run ends with 0. Never
// returns.
[[noreturn]] void RunOneShotCommands(ArgumentPieces pieces, ClientOptions const& options, ClientConsole console,
                                     PipeExchange& exchange, TextBuffer& command);

}  // namespace tarnek
