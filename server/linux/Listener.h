#pragma once
// The listening socket of the served pipe: binding it, taking over a stale
// socket file, the file's permissions, and removing the file at the end.

#include <optional>
#include <string>

#include <sys/types.h>

#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "platform/posix/UniqueFd.h"

namespace tarnek {

struct Listener {
    UniqueFd Socket;  // listening, non-blocking, close-on-exec
    // For a file-system socket: its path and identity, so that at exit we
    // remove our own file and never one that has since replaced it.
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
};

// Binds and listens on options.PipeName, or says why it cannot.
std::optional<ServerError> OpenListener(ServerOptions const& options, Listener& listener);

// Removes the socket file, if there is one and it is still ours.
void RemoveSocketFile(Listener const& listener);

}  // namespace tarnek
