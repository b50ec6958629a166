// The server's table of connections, without sockets: slots are reused
// under new ids, and a key of a connection that is gone is refused even
// when its slot holds another.

#include "server/posix/ConnectionTable.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace tarnek {
namespace {

// Each test builds its own table, so no slot or id carries over from one to the next. Ids are
// copied out of what Open returns, and the copies are later compared with newer ids or handed to
// Find. Where keys are tested, each goes through IdOfKey before Find, the table itself being asked
// by id alone.
TEST(ConnectionTable, AFreedSlotIsReusedUnderANewId) {
    ConnectionTable table;
    Connection& first = table.Open();
    // Copied now, because after Free the next Open may put another id in the place this reference
    // names.
    std::uint64_t const firstId = first.Id;
    Slot const slot = ConnectionTable::SlotOf(firstId);
    table.Free(first);
    Connection& second = table.Open();
    EXPECT_EQ(ConnectionTable::SlotOf(second.Id), slot);
    EXPECT_NE(second.Id, firstId);
    EXPECT_EQ(table.Count(), 1u);
}

TEST(ConnectionTable, EveryIdIsNewWhileSlotsComeAndGo) {
    ConnectionTable table;
    std::set<std::uint64_t> seen;
    std::vector<std::uint64_t> open;
    // Open three, free the middle one, many times over: slots are reused,
    // ids never.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 3; ++i) {
            std::uint64_t const id = table.Open().Id;
            // The set also keeps the ids of freed connections, so an id given again long after its
            // first owner went is still caught.
            EXPECT_TRUE(seen.insert(id).second) << "id " << id << " given twice";
            open.push_back(id);
        }
        // This round's three ids are the last three in the vector, so the middle one is second
        // from the end: index 1 of 3 in the first round.
        std::uint64_t const middle = open[open.size() - 2];
        table.Free(*table.Find(middle));
        open.erase(open.end() - 2);
    }
    // 600 opened less 200 freed leaves 400.
    EXPECT_EQ(table.Count(), open.size());
    std::set<Slot> slots;
    for (std::uint64_t const id : open)
        slots.insert(ConnectionTable::SlotOf(id));
    EXPECT_EQ(slots.size(), open.size());  // no two open connections share a slot
}

TEST(ConnectionTable, KeysFindTheirConnectionAndItsRole) {
    ConnectionTable table;
    Connection& connection = table.Open();
    for (Role const role : {Role::Socket, Role::ProgramInput, Role::ProgramOutput, Role::ProgramExit}) {
        std::uint64_t const key = KeyOf(connection.Id, role);
        EXPECT_GT(key, ChildrenEndedKey) << "a connection's key is taken for one of the loop's own";
        EXPECT_EQ(RoleOfKey(key), role);
        EXPECT_EQ(table.Find(IdOfKey(key)), &connection);
    }
}

TEST(ConnectionTable, AStaleKeyIsRefused) {
    ConnectionTable table;
    Connection& gone = table.Open();
    std::uint64_t const staleKey = KeyOf(gone.Id, Role::Socket);
    table.Free(gone);
    EXPECT_EQ(table.Find(IdOfKey(staleKey)), nullptr) << "a free slot answered for a closed connection";
    Connection& next = table.Open();  // takes the same slot
    // An assertion that stops the test: with a different slot, the refusal checked next would
    // prove nothing about reuse.
    ASSERT_EQ(ConnectionTable::SlotOf(next.Id), ConnectionTable::SlotOf(IdOfKey(staleKey)));
    EXPECT_EQ(table.Find(IdOfKey(staleKey)), nullptr) << "a new connection answered for the old one's key";
    EXPECT_EQ(table.Find(next.Id), &next);
}

TEST(ConnectionTable, KeysOfNoConnectionAreRefused) {
    ConnectionTable table;
    (void)table.Open();
    // The last key is for an id never given out: the shift is done before the or, which makes
    // 4294967301, with only one connection opened.
    for (std::uint64_t const key : {ListenerKey, SignalKey, ChildrenEndedKey, KeyOf(std::uint64_t{1} << 32 | 5, Role::Socket)})
        EXPECT_EQ(table.Find(IdOfKey(key)), nullptr) << "key " << key;
}

TEST(ConnectionTable, AGrownTableIsGivenBackOnceEmpty) {
    ConnectionTable table;
    std::vector<std::uint64_t> ids;
    // All are open at once, ten more than KeptSlots, so the table cannot stay within that size.
    for (std::size_t i = 0; i < ConnectionTable::KeptSlots + 10; ++i)
        ids.push_back(table.Open().Id);
    EXPECT_FALSE(table.Grown());  // not while connections are open
    for (std::uint64_t const id : ids)
        table.Free(*table.Find(id));
    EXPECT_TRUE(table.Grown());
    table.ReleaseIdle();
    EXPECT_FALSE(table.Grown());
    // Old ids must still be refused after the release, though their slots may be gone.
    for (std::uint64_t const id : ids)
        EXPECT_EQ(table.Find(id), nullptr);
    Connection& fresh = table.Open();
    EXPECT_EQ(table.Find(fresh.Id), &fresh);
}

}  // namespace
}  // namespace tarnek
