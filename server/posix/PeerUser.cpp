#include "server/posix/PeerUser.h"

#include "platform/posix/calls/Calls.h"
#if TARNEK_HAVE_SO_PEERCRED
#include "platform/linux/calls/LinuxCalls.h"
#endif

namespace tarnek {

CallResult IdentifyPeer(int socket, uid_t ownUser, bool anyUser, PeerUser& peer) {
#if TARNEK_HAVE_SO_PEERCRED
    (void)ownUser;
    (void)anyUser;
    ucred credentials{};
    CallResult const outcome = PeerCredentials(socket, credentials);
    // On failure `peer` keeps its previous contents.
    if (outcome.Ok())
        peer = PeerUser{credentials.uid, credentials.pid};
    return outcome;
#else
    (void)socket;
    peer = PeerUser{anyUser ? UnknownUser : ownUser, 0};
    return {0, 0};
#endif
}

}  // namespace tarnek
