#pragma once
// The server's pipe on Windows: a message-mode named pipe with a fixed set
// of instances, each served by a thread of its own. A client that finds
// every instance busy for longer than it is willing to wait is refused by
// the system (ERROR_PIPE_BUSY), never queued by us.

#include <cstddef>
#include <optional>
#include <vector>

#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "platform/windows/calls/UniqueHandle.h"

namespace tarnek {

// How many clients are served at once.
inline constexpr std::size_t PipeInstanceCount = 16;

// Creates every instance of the pipe, or explains why the name cannot be
// served (in use, not a local pipe name, the system refused).
std::optional<ServerError> OpenPipeInstances(ServerOptions const& options, std::vector<UniqueHandle>& instances);

// Serves every instance until one of them fails beyond repair, and returns
// what failed. The other instances' threads go on until the process ends;
// their state is never freed for that reason. Each instance takes one
// client at a time, for one exchange: connect, read the request, answer it,
// wait for the client to take the reply and hang up (one --timeout at most,
// whatever it sends meanwhile), disconnect.
ServerError ServePipeInstances(ServerOptions const& options, std::vector<UniqueHandle> instances);

}  // namespace tarnek
