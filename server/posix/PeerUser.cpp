#include "server/posix/PeerUser.h"

#include "platform/posix/calls/Calls.h"

namespace tarnek {

CallResult IdentifyPeer(int socket, uid_t ownUser, bool anyUser, PeerUser& peer) {
#if TARNEK_HAVE_PEER_USER
    (void)ownUser;
    (void)anyUser;
    uid_t user = UnknownUser;
    pid_t process = 0;
    CallResult const outcome = PeerIdentity(socket, user, process);
    if (outcome.Ok())
        peer = PeerUser{user, process};
    return outcome;
#else
    (void)socket;
    peer = PeerUser{anyUser ? UnknownUser : ownUser, 0};
    return {0, 0};
#endif
}

}  // namespace tarnek
