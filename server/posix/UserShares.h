#pragma once
// Who holds the server's connections, for the users other than the server's
// own: each may hold at most its share at once, and together they never
// take the room kept for the server's own user. A user over a bound makes
// room by giving up its oldest idle connection (one that has not sent its
// whole request yet, or a session between requests), or, with none idle,
// has the new connection turned away. The
// server's own user is not counted here: its connections are never closed
// to make room for anyone.
//
// Connections are named by their slot in the loop's table; this class only
// keeps the counts and the order, and the loop closes what it is told to.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include "server/posix/Connection.h"

namespace tarnek {

class UserShares {
public:
    // perUser: the most connections one user may hold; together: the most
    // all of them may hold. Both at least 1.
    void SetLimits(std::size_t perUser, std::size_t together);

    // How many connections the other users may hold together, when
    // `available` descriptors are there for connections and each connection
    // may need `perConnection` of them: three quarters of the room, so that
    // a quarter is always kept for the server's own user; at least one.
    static std::size_t TogetherFor(long available, long perConnection);

    struct Verdict {
        bool Admit = true;     // the new connection may be served
        Slot Shed = NoSlot;    // ... once this one has been closed (Leave)
    };
    // What to do with a new connection of `user`. Changes nothing.
    Verdict Arrive(uid_t user) const;

    // The connection in `slot`, of `user`, is admitted; it is idle until Heard.
    void Join(Slot slot, uid_t user);
    // The connection has sent its whole request: it is no longer idle, and no longer
    // closed to make room.
    void Heard(Slot slot);
    // The connection's reply has gone out and it waits for its next request
    // (a session): idle again, the newest of its user's idle connections.
    void Rest(Slot slot);
    // The connection is closed. A slot that was not joined is left alone.
    void Leave(Slot slot);
    // Gives back the memory kept for slots, once nothing is held.
    void ReleaseIdle();

    std::size_t Held(uid_t user) const;
    std::size_t HeldTogether() const { return Together; }

private:
    struct Member {
        uid_t User = 0;
        bool Joined = false;
        bool Idle = false;
        // Neighbours in its user's list of idle connections, oldest first.
        Slot Older = NoSlot;
        Slot Newer = NoSlot;
    };
    struct Holder {
        std::size_t Count = 0;
        Slot OldestIdle = NoSlot;
        Slot NewestIdle = NoSlot;
    };

    void Link(Slot slot, Member& member, Holder& holder);
    void Unlink(Member& member, Holder& holder);

    std::size_t PerUser = 1;
    std::size_t TogetherLimit = 1;
    std::size_t Together = 0;
    std::vector<Member> Members;  // by slot
    std::unordered_map<uid_t, Holder> Holders;
};

}  // namespace tarnek
