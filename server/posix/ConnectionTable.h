#pragma once
// Every open connection, each in a slot that is reused once it is free, so
// that a table grown to the load serves without allocating. A connection is
// named by an id that no other connection ever has while the server runs
// (its slot, and the slot's serial number above it); what the poller hands
// back is a key made of an id and the role of the descriptor it watches.
// A key outlives its connection by at most one batch of events, and Find
// refuses it: its slot is free, or holds a connection with a newer id.

#include <cstddef>
#include <cstdint>

#include <vector>

#include "server/posix/Connection.h"
#include "server/posix/PageAllocator.h"

namespace tarnek {

// Which of a connection's descriptors an event is about.
enum class Role : std::uint64_t { Socket = 0, ProgramInput = 1, ProgramOutput = 2, ProgramExit = 3 };

// Keys below FirstConnectionKey name the loop's own descriptors: no
// connection's key is that small, since a serial is never 0.
inline constexpr std::uint64_t ListenerKey = 0;
inline constexpr std::uint64_t SignalKey = 1;
inline constexpr std::uint64_t ChildrenEndedKey = 2;

inline std::uint64_t KeyOf(std::uint64_t id, Role role) {
    return (id << 2) | static_cast<std::uint64_t>(role);
}
inline std::uint64_t IdOfKey(std::uint64_t key) {
    return key >> 2;
}
inline Role RoleOfKey(std::uint64_t key) {
    return static_cast<Role>(key & 3);
}

class ConnectionTable {
public:
    ConnectionTable();

    // A free slot's connection with a new id; the caller fills in the rest.
    // Inline, as Free: once per exchange each.
    Connection& Open() {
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
    // The connection with this id, or nullptr when it has been closed.
    Connection* Find(std::uint64_t id) {
        auto const slot = static_cast<std::size_t>(id & SlotMask);
        if ((id >> SlotBits) == 0 || slot >= Slots.size() || Slots[slot].Id != id)  // a free slot's id is 0
            return nullptr;
        return &Slots[slot];
    }
    // Empties the connection's slot (which closes its descriptors and gives
    // back the memory of its buffers) and frees it for another.
    void Free(Connection& connection) {
        Slot const slot = SlotOf(connection.Id);
        connection = Connection{};
        FreeSlots.push_back(slot);
        --OpenCount;
    }
    // Gives back the room of a table that a burst of connections grew, once
    // none is open. Only between batches of events, when no reference to a
    // slot is held.
    void ReleaseIdle();

    static Slot SlotOf(std::uint64_t id) { return static_cast<Slot>(id & SlotMask); }
    Connection& At(Slot slot) { return Slots[slot]; }
    std::size_t Count() const { return OpenCount; }
    // Whether ReleaseIdle would give anything back.
    bool Grown() const { return OpenCount == 0 && Slots.size() > KeptSlots; }

    // Calls `visit` with every open connection, in slot order.
    template <typename Visit>
    void ForEachOpen(Visit visit) {
        for (Connection& connection : Slots)
            if (connection.Id != 0)  // a free slot's id is 0
                visit(connection);
    }

    // The table has room for this many connections from the start, and keeps
    // that room when its connections are all gone, so that a steady load
    // never has to grow it (which connections wait at once, and so how many
    // slots are in use, depends on timing); a larger table, left by a burst
    // of connections, is given back. Slots not yet used are address space,
    // not memory.
    static constexpr std::size_t KeptSlots = 256;

private:
    // An id is a slot and, above it, the slot's serial number of at most 30
    // bits, so that the id shifted by two for a key loses nothing. A serial
    // comes round again only after a billion connections, while a stale key
    // lives for one batch of events.
    static constexpr unsigned SlotBits = 32;
    static constexpr std::uint32_t LargestSerial = (std::uint32_t{1} << 30) - 1;
    static constexpr std::uint64_t SlotMask = (std::uint64_t{1} << SlotBits) - 1;

    std::vector<Connection, PageAllocator<Connection>> Slots;
    std::vector<Slot, PageAllocator<Slot>> FreeSlots;
    std::size_t OpenCount = 0;
    std::uint32_t NextSerial = 1;
};

}  // namespace tarnek
