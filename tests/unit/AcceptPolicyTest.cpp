// When the server accepts, without sockets: the descriptor budget kept as
// a running count agrees with a count made afresh over the connections
// after every step, it refuses exactly at the limit, and accepting is paced
// and paused as the policy says.

#include "server/posix/AcceptPolicy.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/posix/ChildProcess.h"

namespace tarnek {
namespace {

using namespace std::chrono_literals;

// What every open connection holds, counted afresh: the connection itself,
// and what its program takes while it starts or runs.
long Recount(long atStart, std::vector<Stage> const& open, std::size_t ending) {
    long held = atStart + static_cast<long>(ending);
    for (Stage const stage : open) {
        held += 1;
        if (stage == Stage::Receiving)
            held += ProgramStartDescriptors;
        else if (stage == Stage::Running)
            held += ProgramRunDescriptors;
    }
    return held;
}

// One step: open a connection, move connection `Index` to `To`, close it,
// or set the number of programs ended and not yet reaped.
struct Step {
    enum Kind { Open, Move, Close, Ending } What;
    std::size_t Index = 0;
    Stage To = Stage::Receiving;
    std::size_t Count = 0;
};
Step Opens() { return {Step::Open}; }
Step Moves(std::size_t index, Stage to) { return {Step::Move, index, to}; }
Step Closes(std::size_t index) { return {Step::Close, index}; }
Step Endings(std::size_t count) { return {Step::Ending, 0, Stage::Receiving, count}; }

struct BudgetCase {
    std::string Name;
    std::vector<Step> Steps;
};

class Budget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, RunningCountMatchesARecountAfterEveryStep) {
    constexpr long AtStart = 7;
    constexpr long Ceiling = 60;
    AcceptPolicy policy;
    policy.SetLimits(Ceiling, AtStart, true, 32);
    std::vector<Stage> open;
    std::size_t ending = 0;
    for (std::size_t number = 0; number < GetParam().Steps.size(); ++number) {
        Step const& step = GetParam().Steps[number];
        switch (step.What) {
        case Step::Open:
            policy.Opened();
            open.push_back(Stage::Receiving);
            break;
        case Step::Move:
            policy.Moved(open.at(step.Index), step.To);
            open.at(step.Index) = step.To;
            break;
        case Step::Close:
            policy.Closed(open.at(step.Index));
            open.erase(open.begin() + static_cast<long>(step.Index));
            break;
        case Step::Ending:
            policy.SetEnding(step.Count);
            ending = step.Count;
            break;
        }
        long const recount = Recount(AtStart, open, ending);
        EXPECT_EQ(policy.Held(), recount) << "after step " << number;
        bool const room = (open.empty() && ending == 0) || recount + 1 + ProgramStartDescriptors <= Ceiling;
        EXPECT_EQ(policy.RoomForAnotherProgram(), room) << "after step " << number;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Budget,
    testing::Values(
        BudgetCase{"EchoExchanges", {Opens(), Moves(0, Stage::Replying), Closes(0), Opens(), Closes(0)}},
        BudgetCase{"ProgramExchange",
                   {Opens(), Moves(0, Stage::Running), Endings(1), Moves(0, Stage::Replying), Closes(0), Endings(0)}},
        BudgetCase{"ClosedInEveryStage",
                   {Opens(), Opens(), Opens(), Moves(1, Stage::Running), Moves(2, Stage::Running),
                    Moves(2, Stage::Replying), Closes(1), Closes(1), Closes(0)}},
        BudgetCase{"ReceivingStraightToReplying", {Opens(), Opens(), Moves(1, Stage::Replying), Closes(0), Closes(0)}},
        BudgetCase{"EndingOutlivesItsConnection",
                   {Opens(), Moves(0, Stage::Running), Closes(0), Endings(1), Opens(), Endings(0), Closes(0)}},
        BudgetCase{"UpToTheLimitAndBack",
                   {Opens(), Opens(), Opens(), Opens(), Opens(), Opens(), Opens(), Opens(), Moves(3, Stage::Running),
                    Moves(5, Stage::Replying), Endings(3), Closes(7), Closes(0), Closes(2), Endings(0), Closes(0),
                    Closes(0), Closes(0), Closes(0), Closes(0)}}),
    [](testing::TestParamInfo<BudgetCase> const& example) { return example.param.Name; });

TEST(AcceptPolicy, RefusesExactlyAtTheLimit) {
    // Room for three connections that start programs, beside the 10 held at
    // start: each takes 1 + ProgramStartDescriptors.
    long const each = 1 + ProgramStartDescriptors;
    AcceptPolicy policy;
    policy.SetLimits(10 + 3 * each, 10, true, 32);
    for (int accepted = 0; accepted < 3; ++accepted) {
        ASSERT_TRUE(policy.RoomForAnotherProgram()) << "refused with " << accepted << " open";
        policy.Opened();
    }
    EXPECT_FALSE(policy.RoomForAnotherProgram());
    // One that replies still holds its socket: not room enough.
    policy.Moved(Stage::Receiving, Stage::Replying);
    EXPECT_FALSE(policy.RoomForAnotherProgram());
    // Once it is closed, there is.
    policy.Closed(Stage::Replying);
    EXPECT_TRUE(policy.RoomForAnotherProgram());
    // An ended program not yet reaped holds its descriptor.
    policy.SetEnding(1);
    EXPECT_FALSE(policy.RoomForAnotherProgram());
    policy.SetEnding(0);
    ASSERT_TRUE(policy.RoomForAnotherProgram());
    // So does a descriptor waiting to be closed elsewhere.
    policy.SetClosing(1);
    EXPECT_FALSE(policy.RoomForAnotherProgram());
}

TEST(AcceptPolicy, WithNothingOpenThereIsAlwaysRoom) {
    AcceptPolicy policy;
    policy.SetLimits(3, 10, true, 32);  // a limit below what is open at start
    EXPECT_TRUE(policy.RoomForAnotherProgram());
    policy.SetEnding(1);
    EXPECT_FALSE(policy.RoomForAnotherProgram());
    policy.SetEnding(0);
    policy.SetClosing(1);
    EXPECT_FALSE(policy.RoomForAnotherProgram());
}

TEST(AcceptPolicy, OneAtATimeAfterAQueueOfOneAndTheWholeQueueEveryFewWakeups) {
    AcceptPolicy policy;
    EXPECT_EQ(policy.Batch(), AcceptPolicy::AcceptsPerWakeup);
    policy.QueueEmpty(1);  // one connection, then an empty queue
    for (unsigned wakeup = 0; wakeup < AcceptPolicy::SingleAcceptsBetweenLooks; ++wakeup) {
        EXPECT_EQ(policy.Batch(), 1) << "wakeup " << wakeup;
        policy.BatchTaken();
    }
    EXPECT_EQ(policy.Batch(), AcceptPolicy::AcceptsPerWakeup);
    policy.QueueEmpty(5);  // a queue of several: keep emptying it
    EXPECT_EQ(policy.Batch(), AcceptPolicy::AcceptsPerWakeup);
}

TEST(AcceptPolicy, AShortageIsReportedOnceAndPausesAccepting) {
    AcceptPolicy policy;
    policy.QueueEmpty(1);
    EXPECT_FALSE(policy.Failed(ECONNABORTED));  // one connection's trouble: no pause
    EXPECT_EQ(policy.Batch(), AcceptPolicy::AcceptsPerWakeup);
    EXPECT_TRUE(policy.Failed(EMFILE));
    EXPECT_TRUE(policy.ReportShortage());
    EXPECT_FALSE(policy.ReportShortage()) << "a second line for the same shortage";
    Clock::time_point const now = Clock::now();
    policy.Pause(now);
    ASSERT_TRUE(policy.ResumesWhen());
    EXPECT_EQ(*policy.ResumesWhen(), now + AcceptPolicy::AcceptPause);
    EXPECT_FALSE(policy.Resume(now + AcceptPolicy::AcceptPause - 1ms));
    EXPECT_TRUE(policy.Resume(now + AcceptPolicy::AcceptPause));
    EXPECT_FALSE(policy.ResumesWhen());
    policy.QueueEmpty(0);  // caught up: the next shortage is news again
    EXPECT_TRUE(policy.ReportShortage());
}

TEST(AcceptPolicy, AcceptingWaitingForRoomResumesWhenThereIsRoom) {
    AcceptPolicy policy;
    policy.SetLimits(10 + 1 + ProgramStartDescriptors, 10, true, 32);
    policy.Opened();
    ASSERT_FALSE(policy.RoomForAnotherProgram());
    policy.WaitForRoom();
    EXPECT_FALSE(policy.Resume(Clock::now()));
    policy.Moved(Stage::Receiving, Stage::Running);
    EXPECT_FALSE(policy.Resume(Clock::now()));
    policy.Closed(Stage::Running);
    EXPECT_TRUE(policy.Resume(Clock::now()));
    EXPECT_FALSE(policy.Resume(Clock::now())) << "resumed twice";
}

}  // namespace
}  // namespace tarnek
