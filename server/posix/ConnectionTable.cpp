/*
 * Reserves the table's room and shrinks back after a burst.
 */
#include "server/posix/ConnectionTable.h"

namespace tarnek {

ConnectionTable::ConnectionTable() {
    Slots.reserve(KeptSlots);
    FreeSlots.reserve(KeptSlots);
}

void ConnectionTable::ReleaseIdle() {
    if (!Grown())
        return;
    // clear() would keep the capacity; swapping frees it.
    decltype(Slots)().swap(Slots);
    decltype(FreeSlots)().swap(FreeSlots);
    Slots.reserve(KeptSlots);
    FreeSlots.reserve(KeptSlots);
}

}  // namespace tarnek
