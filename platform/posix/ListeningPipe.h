#pragma once
// Whether a server listens on a local pipe right now, for the advice after
// a name that nothing serves (PipeFailureReason). Told without connecting,
// so that the server is never handed a connection nobody asked for.

#include <string_view>

namespace tarnek {

// True when `pipeName` (a \PIPE\ name) maps to a socket that listens now:
// on Linux from the kernel's table of sockets, elsewhere from the socket file
// in the directory of pipes. False when that cannot be told.
bool ListeningPipe(std::string_view pipeName);

}  // namespace tarnek
