#include "server/posix/ConnectionTable.h"

namespace tarnek {

ConnectionTable::ConnectionTable() {
    Slots.reserve(KeptSlots);
    FreeSlots.reserve(KeptSlots);
}

Connection& ConnectionTable::Open() {
    Slot slot;
    if (!FreeSlots.empty()) {
        slot = FreeSlots.back();
        FreeSlots.pop_back();
    } else {
        slot = static_cast<Slot>(Slots.size());
        Slots.emplace_back();
    }
    Connection& connection = Slots[slot];
    connection.Id = (std::uint64_t{NextSerial} << SlotBits) | slot;
    NextSerial = NextSerial == LargestSerial ? 1 : NextSerial + 1;
    ++OpenCount;
    return connection;
}

Connection* ConnectionTable::Find(std::uint64_t id) {
    auto const slot = static_cast<std::size_t>(id & SlotMask);
    if ((id >> SlotBits) == 0 || slot >= Slots.size() || Slots[slot].Id != id)
        return nullptr;
    return &Slots[slot];
}

void ConnectionTable::Free(Connection& connection) {
    Slot const slot = SlotOf(connection.Id);
    connection = Connection{};
    FreeSlots.push_back(slot);
    --OpenCount;
}

void ConnectionTable::ReleaseIdle() {
    if (!Grown())
        return;
    decltype(Slots)().swap(Slots);
    decltype(FreeSlots)().swap(FreeSlots);
    Slots.reserve(KeptSlots);
    FreeSlots.reserve(KeptSlots);
}

}  // namespace tarnek
