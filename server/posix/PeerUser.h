#pragma once
// Whose connection it is, as far as the system can tell. Where the kernel
// names a socket's peer (SO_PEERCRED) the server serves by that user; where
// it cannot, the socket file's mode is what keeps other users out (0600, so
// only the server's own user can connect), and with --any-user every
// connection counts as one and the same other user, whose share is then the
// bound on them all.

#include <sys/types.h>

#include "platform/posix/calls/SystemCall.h"

namespace tarnek {

// Stands for the user of a connection that cannot be told: no account has
// this number (it is the "no change" of setuid and chown).
inline constexpr uid_t UnknownUser = static_cast<uid_t>(-1);

struct PeerUser {
    uid_t User = UnknownUser;
    pid_t Process = 0;  // 0 where it cannot be told
};

// The user of the connection on `socket`, as it was when it connected.
// Without SO_PEERCRED: `ownUser` when only the owner can have connected
// (`anyUser` false: the socket file is the owner's alone), else UnknownUser.
CallResult IdentifyPeer(int socket, uid_t ownUser, bool anyUser, PeerUser& peer);

}  // namespace tarnek
