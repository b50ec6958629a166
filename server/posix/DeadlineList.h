#pragma once
// Connections that must be done with their stage by a deadline, earliest
// first, each named by its slot in the connection table. The links live
// here, one place per slot, so the list knows nothing of connections.
//
// Every stage of a kind has the same timeout and the clock never goes back,
// so a deadline added now is almost always the latest: adding looks for the
// place from the latest end, which makes the usual add one step, and keeps
// the order whatever is added.

#include <optional>
#include <vector>

#include "server/posix/Connection.h"
#include "server/posix/PageAllocator.h"

namespace tarnek {

class DeadlineList {
public:
    DeadlineList();

    // Puts `slot`, which is not on the list, in its place for `deadline`.
    void Add(Slot slot, Clock::time_point deadline);
    // Takes `slot` off the list; one that is not on it is left alone.
    void Remove(Slot slot);
    bool Holds(Slot slot) const { return slot < Links.size() && Links[slot].On; }

    // The slot whose deadline comes first, NoSlot when the list is empty.
    Slot Earliest() const { return First; }
    // The earliest deadline, none when the list is empty.
    std::optional<Clock::time_point> EarliestDeadline() const;
    Clock::time_point DeadlineOf(Slot slot) const { return Links[slot].Deadline; }

    // Gives back the room for slots once the list is empty, when the
    // connection table gives back its own.
    void ReleaseIdle();

private:
    struct Link {
        Clock::time_point Deadline;
        Slot Earlier = NoSlot;
        Slot Later = NoSlot;
        bool On = false;
    };

    std::vector<Link, PageAllocator<Link>> Links;  // by slot
    Slot First = NoSlot;
    Slot Last = NoSlot;
};

}  // namespace tarnek
