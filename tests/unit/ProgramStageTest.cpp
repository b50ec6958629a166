// The programs of --exec without sockets: the portable watch sees a real
// child's end through SIGCHLD and its pipe, reaps it, and leaves no zombie;
// the program stage runs a real program from request to reply over the
// poll(2) poller, and ends and reaps one still running.

#include "server/posix/ProgramStage.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/calls/Calls.h"
#include "server/posix/ConnectionTable.h"
#include "server/posix/PollPoller.h"
#include "server/posix/SignalChildWatch.h"

namespace tarnek {
namespace {

// Starts `program` as the server does: its own group, its two pipes.
pid_t Start(std::vector<std::string> const& program, ChildProcess& child) {
    // StartProgram hands back an error only when it fails. EXPECT_FALSE records that failure but
    // does not leave the function, so callers must check that the returned pid is above 0 before
    // they use it.
    std::optional<ServerError> const failure = StartProgram(program, child);
    EXPECT_FALSE(failure) << (failure ? failure->Text : "");
    return child.Pid;
}

// Whether `pid` is no child of ours any more: reaped, no zombie left.
bool Reaped(pid_t pid) {
    bool succeeded = false;
    // A running child and a zombie are both still children of this process, so only a reaped pid
    // gives ECHILD. The call needs `succeeded`, but its value plays no part here.
    return ChildEnded(pid, succeeded).Error == ECHILD;
}

// Puts the watch's one notice descriptor into a poller, so that a test can wait for SIGCHLD as a
// loop would. The key 1 is arbitrary: the tests count events and never look at the key.
class SignalWatch : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Watch.Open().Ok());
        ASSERT_TRUE(Notices.Add(Watch.Notices(), Readable, 1).Ok());
    }
    // The handler writes into the watch's pipe: it goes before the pipe does.
    void TearDown() override { (void)SetSignalDisposition(SIGCHLD, SIG_DFL); }

    // Waits at most five seconds for a notice; true when one came.
    bool Noticed() {
        PollEvent ready[1];
        // Waits in short slices: a slice that times out or fails is simply followed by another
        // until the deadline. The deadline is checked only between slices, so the last one may run
        // a little past it.
        for (auto const giveUp = Clock::now() + std::chrono::seconds(5); Clock::now() < giveUp;)
            if (Notices.Wait(ready, 100).Value == 1)
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the poller goes before the watch whose descriptor
    // it holds.
    SignalChildWatch Watch;
    PollPoller Notices;
};

// Name becomes the last part of the test's name, so it must be unique and made of letters and
// digits only.
struct EndCase {
    std::string Name;
    std::vector<std::string> Program;
    bool Succeeds;
};

// WithParamInterface adds the parameter to a fixture that has none, so the TEST_F tests below can
// share SignalWatch.
class SignalWatchEnds : public SignalWatch, public testing::WithParamInterface<EndCase> {};

TEST_P(SignalWatchEnds, TheEndIsSeenAndTheChildReaped) {
    ChildProcess child;
    pid_t const pid = Start(GetParam().Program, child);
    ASSERT_GT(pid, 0);
    // This watch opens no descriptor for a single child: ends are announced through the shared
    // pipe. That is why `exit` stays closed and the later calls pass -1 in its place.
    UniqueFd exit;
    ASSERT_TRUE(Watch.Watch(pid, exit).Ok());
    EXPECT_FALSE(exit.IsOpen());
    ASSERT_TRUE(Noticed()) << "no notice of the child's end";
    Watch.Drain();
    // Starts as the opposite of the expected value, so an Ended that left it untouched would fail
    // the test.
    bool succeeded = !GetParam().Succeeds;
    CallResult const ended = Watch.Ended(pid, -1, succeeded);
    ASSERT_TRUE(ended.Ok());
    EXPECT_EQ(ended.Value, 1);
    EXPECT_EQ(succeeded, GetParam().Succeeds);
    EXPECT_FALSE(Reaped(pid)) << "asking reaped it";  // a zombie until reaped: its group id stays ours
    // With false as its last argument Reap does not wait. It returns 1 here because the child has
    // already ended; for a running child it returns 0.
    EXPECT_EQ(Watch.Reap(pid, -1, false).Value, 1);
    EXPECT_TRUE(Reaped(pid)) << "a zombie is left";
    // A timeout of 0 looks once without waiting. Anything Drain had left in the pipe would still
    // be readable and give 1.
    PollEvent ready[1];
    EXPECT_EQ(Notices.Wait(ready, 0).Value, 0) << "the notices were not emptied";
}

// A status other than 0 and a death by signal both count as not succeeding. In the last case the
// shell replaces $$ with its own pid and so kills itself.
INSTANTIATE_TEST_SUITE_P(
    Children, SignalWatchEnds,
    testing::Values(EndCase{"ExitsWithZero", {"true"}, true},
                    EndCase{"ExitsWithThree", {"sh", "-c", "exit 3"}, false},
                    EndCase{"KilledBySignal", {"sh", "-c", "kill -TERM $$"}, false}),
    [](testing::TestParamInfo<EndCase> const& example) { return example.param.Name; });

TEST_F(SignalWatch, ARunningChildIsNotEndedUntilItIsKilledAndThenReaped) {
    ChildProcess child;
    pid_t const pid = Start({"sleep", "30"}, child);
    ASSERT_GT(pid, 0);
    // Starts as true, so the false expected after the kill has to come from Ended.
    bool succeeded = true;
    CallResult ended = Watch.Ended(pid, -1, succeeded);
    ASSERT_TRUE(ended.Ok());
    EXPECT_EQ(ended.Value, 0);
    EXPECT_EQ(Watch.Reap(pid, -1, false).Value, 0) << "reaped a running child";
    // The child leads its own group, so the signal does not reach the test process. The sleep
    // lasts far longer than Noticed waits, so a notice in time comes from the kill.
    EndProgramGroup(pid);
    ASSERT_TRUE(Noticed());
    Watch.Drain();
    ended = Watch.Ended(pid, -1, succeeded);
    EXPECT_EQ(ended.Value, 1);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(Watch.Reap(pid, -1, true).Value, 1);
    EXPECT_TRUE(Reaped(pid));
}

// No notice is awaited between the kill and the reap, so the child may not be gone yet when Reap
// is called. Only a waiting reap can promise 1 here.
TEST_F(SignalWatch, AWaitingReapOfAKilledChildReturnsOnceItIsGone) {
    ChildProcess child;
    pid_t const pid = Start({"sleep", "30"}, child);
    ASSERT_GT(pid, 0);
    EndProgramGroup(pid);
    EXPECT_EQ(Watch.Reap(pid, -1, true).Value, 1);
    EXPECT_TRUE(Reaped(pid));
}

// The program stage over the poll(2) poller, driven as the loop drives it.
class Stage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Set.Open().Ok());
        ASSERT_TRUE(Programs.Open().Ok());
    }
    void TearDown() override {
        // A SIGCHLD handler has to be taken back only where the ends of children share one key;
        // with a key for each end there is none to remove.
        if (!Programs.EachEndHasKey())
            (void)SetSignalDisposition(SIGCHLD, SIG_DFL);
    }

    // Programs keeps a reference to Set, so Set must be declared first: it is then built before
    // Programs and destroyed after it.
    PollPoller Set;
    ProgramStage Programs{Set};
    // The value is 4294967299, more than 32 bits hold, so an id cut to its low half on its way
    // through a key would come back as 3 and be noticed.
    std::uint64_t const Id = (std::uint64_t{1} << 32) | 3;
    char Buffer[4096];
};

TEST_F(Stage, RunsAProgramFromRequestToOutputAndReapsIt) {
    ChildProcess child;
    std::optional<ServerError> failure;
    // cat ends only when its input does, so the loop below can finish only if the stage closes the
    // input pipe once the whole request is fed.
    ASSERT_EQ(Programs.Begin({"cat"}, Id, true, child, failure), ProgramStage::Start::Running);
    std::string const request = "hello, program";
    std::size_t fed = 0;
    MessageBuffer reply;
    // The three events may come in any order, and the exit may be seen before the last output is
    // read, so each has its own flag and the loop needs all of them.
    bool fedAll = false, outputEnded = false, ended = false, succeeded = false;
    for (auto const giveUp = Clock::now() + std::chrono::seconds(5);
         !(fedAll && outputEnded && ended) && Clock::now() < giveUp;) {
        PollEvent ready[8];
        CallResult const waited = Set.Wait(ready, 100);
        ASSERT_TRUE(waited.Ok());
        for (long i = 0; i < waited.Value; ++i) {
            std::uint64_t const key = ready[i].Key;
            // This key stands for all children and carries no id, so it is handled before the id
            // is checked. The notices are taken before the question is asked: in the other order,
            // an end arriving in between would be thrown away with them.
            if (key == ChildrenEndedKey) {
                Programs.TakeNotices();
                ended = ended || Programs.Ended(child, succeeded) == ProgramStage::Progress::Done;
                continue;
            }
            ASSERT_EQ(IdOfKey(key), Id);
            switch (RoleOfKey(key)) {
            case Role::ProgramInput:
                fedAll = Programs.Feed(child, request, fed) == ProgramStage::Progress::Done;
                break;
            case Role::ProgramOutput:
                outputEnded = Programs.Collect(child, Buffer, reply, 1000) == ProgramStage::Progress::Done;
                break;
            case Role::ProgramExit:
                ended = Programs.Ended(child, succeeded) == ProgramStage::Progress::Done;
                break;
            case Role::Socket: FAIL() << "a socket's key";
            }
        }
    }
    ASSERT_TRUE(fedAll && outputEnded && ended);
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(std::string(reply.Bytes().data(), reply.Bytes().size()), request);
    // End sets child.Pid to -1, so the pid is copied first.
    pid_t const pid = child.Pid;
    Programs.End(Id, child);
    EXPECT_EQ(Programs.Ending(), 0u) << "an ended program was not reaped at once";
    EXPECT_TRUE(Reaped(pid));
    // Without a key for each end, the shared notice descriptor stays watched, which leaves 1.
    EXPECT_EQ(Set.Watched(), Programs.EachEndHasKey() ? 0u : 1u) << "a program's descriptor is still watched";
}

TEST_F(Stage, AProgramEndedWhileRunningIsReapedOnceItIsGone) {
    ChildProcess child;
    std::optional<ServerError> failure;
    ASSERT_EQ(Programs.Begin({"sleep", "30"}, Id, false, child, failure), ProgramStage::Start::Running);
    pid_t const pid = child.Pid;
    // End gives up the child at once, but the process may take a moment to die. Until it is
    // reaped, Ending counts it, and the loop below runs until that count is 0.
    Programs.End(Id, child);
    EXPECT_EQ(child.Pid, -1);
    for (auto const giveUp = Clock::now() + std::chrono::seconds(5);
         Programs.Ending() != 0 && Clock::now() < giveUp;) {
        PollEvent ready[8];
        CallResult const waited = Set.Wait(ready, 100);
        ASSERT_TRUE(waited.Ok());
        for (long i = 0; i < waited.Value; ++i) {
            // The shared notice does not say which child ended, so all that are ending are tried.
            // A key of its own names the one to reap.
            if (ready[i].Key == ChildrenEndedKey) {
                Programs.TakeNotices();
                (void)Programs.ReapAll();
            } else {
                // Only the exit may still be reported: a key for the program's input or output
                // would mean that End had left a pipe in the poller.
                EXPECT_EQ(ready[i].Key, KeyOf(Id, Role::ProgramExit));
                (void)Programs.Reap(IdOfKey(ready[i].Key));
            }
        }
    }
    EXPECT_EQ(Programs.Ending(), 0u);
    EXPECT_TRUE(Reaped(pid));
}

TEST_F(Stage, AProgramThatCannotStartLeavesNothingBehind) {
    ChildProcess child;
    std::optional<ServerError> failure;
    EXPECT_EQ(Programs.Begin({"/nonexistent/program"}, Id, true, child, failure), ProgramStage::Start::Failed);
    // Must be an ASSERT, since the next line reads through the optional.
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->Text.find("/nonexistent/program"), std::string::npos) << failure->Text;
    EXPECT_EQ(Set.Watched(), Programs.EachEndHasKey() ? 0u : 1u);
}

}  // namespace
}  // namespace tarnek
