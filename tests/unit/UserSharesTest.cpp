// The fair share of connections among the users other than the server's
// own, without sockets: who is admitted, whose idle connection makes way,
// and when a newcomer is turned away.

#include "server/posix/UserShares.h"

#include <gtest/gtest.h>

namespace tarnek {
namespace {

constexpr uid_t Flooder = 1001;
constexpr uid_t Polite = 1002;
constexpr uid_t Third = 1003;

// Admits a connection of `user` as the server would, into `slot`, after
// closing whatever the verdict names; false when it is turned away.
bool Connect(UserShares& shares, uid_t user, Slot slot) {
    UserShares::Verdict const verdict = shares.Arrive(user);
    if (verdict.Shed != NoSlot)
        shares.Leave(verdict.Shed);
    if (!verdict.Admit)
        return false;
    shares.Join(slot, user);
    return true;
}

TEST(UserShares, AdmitsWithinTheShareWithoutSheddingAnything) {
    UserShares shares;
    shares.SetLimits(3, 100);
    for (Slot slot = 0; slot < 3; ++slot) {
        UserShares::Verdict const verdict = shares.Arrive(Flooder);
        EXPECT_TRUE(verdict.Admit);
        EXPECT_EQ(verdict.Shed, NoSlot);
        shares.Join(slot, Flooder);
    }
    EXPECT_EQ(shares.Held(Flooder), 3u);
    EXPECT_EQ(shares.HeldTogether(), 3u);
}

TEST(UserShares, AUserOverItsShareGivesUpItsOldestIdleConnection) {
    UserShares shares;
    shares.SetLimits(3, 100);
    for (Slot slot = 10; slot < 13; ++slot)
        ASSERT_TRUE(Connect(shares, Flooder, slot));
    // 10 is the oldest, then 11, 12; each newcomer replaces the oldest left.
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 10u);
    ASSERT_TRUE(Connect(shares, Flooder, 20));
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 11u);
    ASSERT_TRUE(Connect(shares, Flooder, 21));
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 12u);
    ASSERT_TRUE(Connect(shares, Flooder, 22));
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 20u);
    EXPECT_EQ(shares.Held(Flooder), 3u);
}

TEST(UserShares, ASessionBetweenRequestsCountsOnceAndIsIdleAgain) {
    UserShares shares;
    shares.SetLimits(2, 100);
    ASSERT_TRUE(Connect(shares, Flooder, 0));
    ASSERT_TRUE(Connect(shares, Flooder, 1));
    shares.Heard(0);
    shares.Heard(1);
    // Both are busy with a request: the newcomer is turned away.
    EXPECT_FALSE(shares.Arrive(Flooder).Admit);
    // Slot 1's reply went out, then slot 0's: both rest, 1 the older.
    shares.Rest(1);
    shares.Rest(0);
    shares.Rest(0);  // told twice, still one connection, still in its place
    EXPECT_EQ(shares.Held(Flooder), 2u);
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 1u);
    // Its next request makes slot 1 busy again.
    shares.Heard(1);
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 0u);
    shares.Leave(0);
    shares.Leave(1);
    EXPECT_EQ(shares.HeldTogether(), 0u);
}

TEST(UserShares, AConnectionThatHasSpokenIsNeverShed) {
    UserShares shares;
    shares.SetLimits(3, 100);
    for (Slot slot = 0; slot < 3; ++slot)
        ASSERT_TRUE(Connect(shares, Flooder, slot));
    shares.Heard(0);
    shares.Heard(2);
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 1u) << "the oldest idle one, not the oldest";
    shares.Heard(1);
    UserShares::Verdict const verdict = shares.Arrive(Flooder);
    EXPECT_FALSE(verdict.Admit) << "nothing idle to give up: the newcomer is turned away";
    EXPECT_EQ(verdict.Shed, NoSlot);
    shares.Leave(2);
    EXPECT_TRUE(shares.Arrive(Flooder).Admit) << "a connection that ended makes room";
}

TEST(UserShares, AnotherUserIsAdmittedWhileOneFillsItsShare) {
    UserShares shares;
    shares.SetLimits(4, 100);
    for (Slot slot = 0; slot < 4; ++slot)
        ASSERT_TRUE(Connect(shares, Flooder, slot));
    UserShares::Verdict const verdict = shares.Arrive(Polite);
    EXPECT_TRUE(verdict.Admit);
    EXPECT_EQ(verdict.Shed, NoSlot) << "one user's share is no one else's business";
}

TEST(UserShares, WhenAllOthersTogetherAreFullTheUserHoldingMostGivesWay) {
    UserShares shares;
    shares.SetLimits(10, 5);
    for (Slot slot = 0; slot < 4; ++slot)
        ASSERT_TRUE(Connect(shares, Flooder, slot));
    ASSERT_TRUE(Connect(shares, Polite, 4));
    EXPECT_EQ(shares.HeldTogether(), 5u);
    // A third user, and the polite one, both take the flooder's oldest.
    EXPECT_EQ(shares.Arrive(Third).Shed, 0u);
    ASSERT_TRUE(Connect(shares, Third, 5));
    EXPECT_EQ(shares.Arrive(Polite).Shed, 1u);
    ASSERT_TRUE(Connect(shares, Polite, 6));
    // Now the flooder holds 2, the polite user 2, the third 1: a newcomer of
    // the polite user would hold more than anyone, so it gives up its own.
    EXPECT_EQ(shares.Held(Flooder), 2u);
    EXPECT_EQ(shares.Arrive(Polite).Shed, 4u);
    // The flooder, holding no more than the polite user, cycles its own too.
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 2u);
    EXPECT_EQ(shares.HeldTogether(), 5u);
}

TEST(UserShares, WhenAllOthersAreFullAndNothingIsIdleTheNewcomerIsTurnedAway) {
    UserShares shares;
    shares.SetLimits(10, 2);
    ASSERT_TRUE(Connect(shares, Flooder, 0));
    ASSERT_TRUE(Connect(shares, Flooder, 1));
    shares.Heard(0);
    shares.Heard(1);
    EXPECT_FALSE(shares.Arrive(Polite).Admit);
    EXPECT_FALSE(shares.Arrive(Flooder).Admit);
}

TEST(UserShares, LeavingForgetsTheConnectionAndItsUser) {
    UserShares shares;
    shares.SetLimits(2, 100);
    ASSERT_TRUE(Connect(shares, Flooder, 7));
    ASSERT_TRUE(Connect(shares, Flooder, 3));
    shares.Leave(7);
    shares.Leave(7);   // twice: nothing more happens
    shares.Leave(99);  // never joined
    EXPECT_EQ(shares.Held(Flooder), 1u);
    EXPECT_EQ(shares.HeldTogether(), 1u);
    ASSERT_TRUE(Connect(shares, Flooder, 7));
    EXPECT_EQ(shares.Arrive(Flooder).Shed, 3u) << "the slot taken again is the newest, not the oldest";
    shares.Leave(3);
    shares.Leave(7);
    EXPECT_EQ(shares.Held(Flooder), 0u);
    EXPECT_EQ(shares.HeldTogether(), 0u);
    shares.ReleaseIdle();
    EXPECT_TRUE(Connect(shares, Flooder, 1));
}

struct RoomCase {
    long Available;
    long PerConnection;
    std::size_t Together;
};

TEST(UserShares, OthersTogetherGetThreeQuartersOfTheRoomAndAtLeastOne) {
    for (RoomCase const c : {RoomCase{1017, 1, 762}, RoomCase{1017, 6, 127}, RoomCase{56, 6, 7},
                             RoomCase{8, 6, 1}, RoomCase{0, 6, 1}, RoomCase{-3, 1, 1}})
        EXPECT_EQ(UserShares::TogetherFor(c.Available, c.PerConnection), c.Together)
            << c.Available << " descriptors, " << c.PerConnection << " each";
}

}  // namespace
}  // namespace tarnek
