#pragma once

#include "platform/ArgumentText.h"

namespace tarnek {

// Sends each -c command of the pieces in order, as its own exchange with the
// pipe in PipeName, and writes each reply (up to its first NUL) and the
// system's line end. Nothing is read from standard input and "quit" means
// nothing special. The first failed exchange ends the run with its reason on
// standard error and exit code 3; otherwise the run ends with 0. Never
// returns.
[[noreturn]] void RunOneShotCommands(ArgumentPieces pieces);

}  // namespace tarnek
