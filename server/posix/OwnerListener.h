#pragma once
// Serving the server's own user whatever other users do, where users cannot
// be told apart (OwnerSocket.h). With --any-user every connection to the
// path counts as one unknown user, whose share (--max-per-user) bounds them
// all; the owner's socket beside the user's pipes is the way in that no
// other user can reach, and the loop takes its connections as the owner's.
// A \PIPE\ name's socket file needs none: it lies in that private directory
// already, so every connection to it is the owner's.

#include <optional>

#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "server/posix/Listener.h"

namespace tarnek {

// With --any-user on a path whose socket file `main` we bound, where users
// cannot be told apart: makes the directory of pipes (mode 0700, checked),
// then binds and listens on the owner's socket of `main` there, or says
// why it cannot. A server that cannot make it serves all the same, as it
// would without it: another user can keep it from us (by taking the
// directory of pipes first), and that must not stop the server serving.
// Otherwise `owner` stays empty.
std::optional<ServerError> OpenOwnerListener(ServerOptions const& options, Listener const& main, Listener& owner);

// Whether only the server's own user can reach options.PipeName, whatever
// --any-user says: a \PIPE\ name's socket file, where users cannot be told
// apart (and \PIPE\ names are files).
bool ReachedByOwnerAlone(ServerOptions const& options);

}  // namespace tarnek
