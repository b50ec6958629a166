// The server's list of deadlines, without sockets: the earliest is always
// first, whatever order they come in, and a slot taken off leaves the rest
// in order.

#include "server/posix/DeadlineList.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarnek {
namespace {

using namespace std::chrono_literals;

// Deadlines are offsets from this one clock reading, so the gaps between them are exact and no
// test has to wait for time to pass. Drain turns a list into the order its slots come off, which
// is what the table of cases and the larger tests compare. It uses the list up, so anything asked
// about the slots still held must come before it.
Clock::time_point const Start = Clock::now();

// Takes every slot off in deadline order, earliest first.
std::vector<Slot> Drain(DeadlineList& list) {
    std::vector<Slot> order;
    // NoSlot marks an empty list. The loop ends only because each Remove really takes the first
    // slot off.
    while (list.Earliest() != NoSlot) {
        Slot const first = list.Earliest();
        // The two ways of asking for a deadline must agree at every step, not just for the first
        // slot.
        EXPECT_EQ(list.EarliestDeadline(), list.DeadlineOf(first));
        order.push_back(first);
        list.Remove(first);
    }
    return order;
}

struct OrderCase {
    std::string Name;
    std::vector<std::pair<Slot, int>> Added;  // slot, deadline in seconds from Start
    // May name slots that were never added, or the same slot twice; removing those must change
    // nothing.
    std::vector<Slot> Removed;
    std::vector<Slot> Expected;               // what is left, earliest first
};

class DeadlineOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(DeadlineOrder, LeavesTheRestEarliestFirst) {
    OrderCase const& example = GetParam();
    DeadlineList list;
    for (auto const& [slot, seconds] : example.Added)
        list.Add(slot, Start + std::chrono::seconds(seconds));
    for (Slot const slot : example.Removed) {
        list.Remove(slot);
        EXPECT_FALSE(list.Holds(slot));
    }
    for (Slot const slot : example.Expected)
        EXPECT_TRUE(list.Holds(slot));
    EXPECT_EQ(Drain(list), example.Expected);
    // Once the list is drained there is no deadline at all, rather than the last one left
    // standing.
    EXPECT_EQ(list.EarliestDeadline(), std::nullopt);
}

// With equal deadlines the order of adding decides: 7, 3 and 6 all fall at 2 seconds and come out
// in that order after 5, which falls at 1. In the case with 300, neither 5 nor 300 was added and
// the second 2 is already gone, so only 1 is left. Slot numbers may lie far apart, up to 70000
// with three entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlineOrder,
    testing::Values(
        OrderCase{"InOrder", {{4, 1}, {2, 2}, {9, 3}}, {}, {4, 2, 9}},
        OrderCase{"Reversed", {{4, 3}, {2, 2}, {9, 1}}, {}, {9, 2, 4}},
        OrderCase{"Shuffled", {{1, 5}, {2, 1}, {3, 4}, {4, 2}, {5, 3}}, {}, {2, 4, 5, 3, 1}},
        OrderCase{"EqualDeadlinesKeepTheirOrder", {{7, 2}, {3, 2}, {5, 1}, {6, 2}}, {}, {5, 7, 3, 6}},
        OrderCase{"FirstRemoved", {{1, 1}, {2, 2}, {3, 3}}, {1}, {2, 3}},
        OrderCase{"MiddleRemoved", {{1, 1}, {2, 2}, {3, 3}}, {2}, {1, 3}},
        OrderCase{"LastRemoved", {{1, 1}, {2, 2}, {3, 3}}, {3}, {1, 2}},
        OrderCase{"AllRemoved", {{1, 1}, {2, 2}}, {2, 1}, {}},
        OrderCase{"NotOnTheListIsLeftAlone", {{1, 1}, {2, 2}}, {5, 300, 2, 2}, {1}},
        OrderCase{"FarSlots", {{1000, 2}, {0, 3}, {70000, 1}}, {}, {70000, 1000, 0}}),
    [](testing::TestParamInfo<OrderCase> const& example) { return example.param.Name; });

TEST(DeadlineList, TheEarliestFollowsAddsAndRemovals) {
    DeadlineList list;
    EXPECT_EQ(list.Earliest(), NoSlot);
    list.Add(3, Start + 10s);
    EXPECT_EQ(list.Earliest(), 3u);
    list.Add(8, Start + 5s);
    EXPECT_EQ(list.Earliest(), 8u);
    EXPECT_EQ(list.EarliestDeadline(), Start + 5s);
    list.Add(1, Start + 20s);
    EXPECT_EQ(list.Earliest(), 8u);
    // Takes off the first entry, so the next in time, slot 3 at 10 seconds, must move up ahead of
    // slot 1 at 20.
    list.Remove(8);
    EXPECT_EQ(list.Earliest(), 3u);
    EXPECT_EQ(list.EarliestDeadline(), Start + 10s);
}

TEST(DeadlineList, ASlotTakenOffCanBeAddedAgainWithANewDeadline) {
    DeadlineList list;
    list.Add(1, Start + 1s);
    list.Add(2, Start + 2s);
    list.Remove(1);
    // Only the new deadline may count: at 3 seconds slot 1 now comes after slot 2, where its old
    // deadline would have put it first.
    list.Add(1, Start + 3s);
    EXPECT_EQ(Drain(list), (std::vector<Slot>{2, 1}));
}

TEST(DeadlineList, ManyAddedInClockOrderComeOutSo) {
    // The loop's usual case: every deadline later than all before it.
    DeadlineList list;
    std::vector<Slot> expected;
    for (Slot slot = 0; slot < 1000; ++slot) {
        // 7919 and 1000 have no common factor, so each slot from 0 to 999 comes up exactly once:
        // 0, 919, 838, 757 and so on. Slot order thus differs from deadline order, and a list
        // sorted by slot would fail.
        Slot const shuffled = (slot * 7919) % 1000;
        list.Add(shuffled, Start + std::chrono::milliseconds(slot));
        expected.push_back(shuffled);
    }
    EXPECT_EQ(Drain(list), expected);
}

}  // namespace
}  // namespace tarnek
