#pragma once
// Whether a server listens on a local pipe right now, for the advice after
// a name that nothing serves (PipeFailureReason). Told without connecting,
// so that the server is never handed a connection nobody asked for.

#include <string_view>

namespace tarnek {

enum class Listening { Yes, No, Unknown };

// Whether `pipeName` (a \PIPE\ name) maps to a socket that listens now: on
// Linux from the kernel's table of sockets, elsewhere from the socket file
// in the directory of pipes (which a server that has gone may leave: Yes
// means there is one). Unknown when the table cannot be read or the name
// maps to no socket.
Listening ListeningPipe(std::string_view pipeName);

}  // namespace tarnek
