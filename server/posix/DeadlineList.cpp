/*
 * Keeps a doubly linked list, sorted by deadline, inside a vector indexed by slot, so removal
 * needs no search. First and Last stand in for the missing neighbour at either end.
 */
#include "server/posix/DeadlineList.h"

#include "server/posix/ConnectionTable.h"

namespace tarnek {

DeadlineList::DeadlineList() {
    Links.reserve(ConnectionTable::KeptSlots);
}

void DeadlineList::Add(Slot slot, Clock::time_point deadline) {
    if (slot >= Links.size())
        Links.resize(slot + std::size_t{1});
    // The last one at or before `deadline`: a deadline equal to another's
    // goes after it, so equal deadlines keep the order they were added in.
    Slot earlier = Last;
    // With deadlines 10, 20, 20, 30 on the list, a new 20 stops at the second 20 and goes before
    // 30.
    while (earlier != NoSlot && deadline < Links[earlier].Deadline)
        earlier = Links[earlier].Earlier;
    Slot const later = earlier != NoSlot ? Links[earlier].Later : First;
    Link& link = Links[slot];
    link.Deadline = deadline;
    link.Earlier = earlier;
    link.Later = later;
    link.On = true;
    (earlier != NoSlot ? Links[earlier].Later : First) = slot;
    (later != NoSlot ? Links[later].Earlier : Last) = slot;
}

void DeadlineList::Remove(Slot slot) {
    if (!Holds(slot))
        return;
    Link& link = Links[slot];
    (link.Earlier != NoSlot ? Links[link.Earlier].Later : First) = link.Later;
    (link.Later != NoSlot ? Links[link.Later].Earlier : Last) = link.Earlier;
    // Clears On too, so a second Remove does nothing.
    link = Link{};
}

std::optional<Clock::time_point> DeadlineList::EarliestDeadline() const {
    if (First == NoSlot)
        return std::nullopt;
    return Links[First].Deadline;
}

void DeadlineList::ReleaseIdle() {
    // Dropping Links while a slot is listed would lose its deadline and neighbours.
    if (First != NoSlot || Links.capacity() <= ConnectionTable::KeptSlots)
        return;
    decltype(Links)().swap(Links);
    Links.reserve(ConnectionTable::KeptSlots);
}

}  // namespace tarnek
