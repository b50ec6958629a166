// Both pollers over pipes, through the one interface the loop uses:
// readiness comes under the key it was watched by, a descriptor no longer
// watched or closed while watched reports nothing, and its number taken
// again reports under the new key alone.

#include "server/posix/PollPoller.h"

#include <fcntl.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/calls/UniqueFd.h"
#include "platform/posix/calls/Calls.h"

#if TARNEK_HAVE_EPOLL
#include "server/linux/EpollPoller.h"
#endif

namespace tarnek {
namespace {

template <typename Implementation>
class PollerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Set.Open().Ok()); }

    // The events of one wait of at most `milliseconds`.
    std::vector<PollEvent> Wait(int milliseconds = 0) {
        PollEvent ready[8];
        CallResult const waited = Set.Wait(ready, milliseconds);
        EXPECT_TRUE(waited.Ok()) << "error " << waited.Error;
        return std::vector<PollEvent>(ready, ready + (waited.Ok() ? waited.Value : 0));
    }

    static void MakeNonBlockingPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
        ASSERT_TRUE(MakePipe(readEnd, writeEnd).Ok());
        ASSERT_TRUE(SetNonBlocking(readEnd.Get()).Ok());
        ASSERT_TRUE(SetNonBlocking(writeEnd.Get()).Ok());
    }

    Implementation Set;
    Poller& Interface = Set;
};

using Implementations = testing::Types<PollPoller
#if TARNEK_HAVE_EPOLL
                                       , EpollPoller
#endif
                                       >;
class Names {
public:
    template <typename T>
    static std::string GetName(int) {
        if constexpr (std::is_same_v<T, PollPoller>)
            return "poll";
        else
            return "epoll";
    }
};
TYPED_TEST_SUITE(PollerTest, Implementations, Names);

TYPED_TEST(PollerTest, ReadinessComesUnderItsKey) {
    UniqueFd readEnd, writeEnd;
    this->MakeNonBlockingPipe(readEnd, writeEnd);
    ASSERT_TRUE(this->Interface.Add(readEnd.Get(), Readable, 41).Ok());
    ASSERT_TRUE(this->Interface.Add(writeEnd.Get(), Writable, 42).Ok());
    std::vector<PollEvent> ready = this->Wait();
    ASSERT_EQ(ready.size(), 1u) << "an empty pipe is readable";
    EXPECT_EQ(ready[0].Key, 42u);
    EXPECT_EQ(ready[0].Events, Writable);

    ASSERT_EQ(Write(writeEnd.Get(), "x", 1).Value, 1);
    ASSERT_TRUE(this->Interface.Change(writeEnd.Get(), 0, 42).Ok());  // watched for its end alone
    ready = this->Wait(1000);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].Key, 41u);
    EXPECT_EQ(ready[0].Events, Readable);
}

TYPED_TEST(PollerTest, AHangUpIsReportedWhateverIsWatched) {
    UniqueFd readEnd, writeEnd;
    this->MakeNonBlockingPipe(readEnd, writeEnd);
    ASSERT_TRUE(this->Interface.Add(readEnd.Get(), 0, 7).Ok());
    EXPECT_TRUE(this->Wait().empty());
    writeEnd.Reset();
    std::vector<PollEvent> const ready = this->Wait(1000);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].Key, 7u);
    EXPECT_EQ(ready[0].Events & HungUp, HungUp);
}

TYPED_TEST(PollerTest, ARemovedDescriptorReportsNothing) {
    UniqueFd readEnd, writeEnd;
    this->MakeNonBlockingPipe(readEnd, writeEnd);
    ASSERT_TRUE(this->Interface.Add(readEnd.Get(), Readable, 5).Ok());
    ASSERT_TRUE(this->Interface.Add(writeEnd.Get(), Writable, 6).Ok());
    ASSERT_EQ(Write(writeEnd.Get(), "x", 1).Value, 1);
    this->Interface.Remove(writeEnd.Get());
    std::vector<PollEvent> const ready = this->Wait();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].Key, 5u);
    this->Interface.Remove(readEnd.Get());
    this->Interface.Remove(readEnd.Get());  // twice: left alone
    EXPECT_TRUE(this->Wait().empty());
    EXPECT_FALSE(this->Interface.Change(readEnd.Get(), Readable, 5).Ok()) << "changed what is not watched";
}

TYPED_TEST(PollerTest, RemovingOneLeavesTheOthersUnderTheirKeys) {
    UniqueFd ends[6];
    for (int pipe = 0; pipe < 3; ++pipe) {
        this->MakeNonBlockingPipe(ends[2 * pipe], ends[2 * pipe + 1]);
        ASSERT_EQ(Write(ends[2 * pipe + 1].Get(), "x", 1).Value, 1);
        ASSERT_TRUE(this->Interface.Add(ends[2 * pipe].Get(), Readable, 1 + static_cast<std::uint64_t>(pipe)).Ok());
    }
    this->Interface.Remove(ends[0].Get());
    ASSERT_TRUE(this->Interface.Change(ends[4].Get(), Readable, 33).Ok());
    this->Interface.Remove(ends[2].Get());
    std::vector<PollEvent> const ready = this->Wait();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].Key, 33u);
    this->Interface.Remove(ends[4].Get());
    EXPECT_TRUE(this->Wait().empty());
}

TYPED_TEST(PollerTest, ADescriptorClosedWhileWatchedIsDroppedAndItsNumberTakenAgainReportsUnderItsNewKey) {
    UniqueFd readEnd, writeEnd;
    this->MakeNonBlockingPipe(readEnd, writeEnd);
    ASSERT_EQ(Write(writeEnd.Get(), "x", 1).Value, 1);
    ASSERT_TRUE(this->Interface.Add(readEnd.Get(), Readable, 11).Ok());
    int const number = readEnd.Get();
    readEnd.Reset();  // closed without a word to the poller
    EXPECT_TRUE(this->Wait().empty());
    EXPECT_TRUE(this->Wait().empty()) << "reported again";

    UniqueFd again, otherWrite;
    this->MakeNonBlockingPipe(again, otherWrite);
    ASSERT_EQ(again.Get(), number) << "the lowest free number is taken again";
    ASSERT_TRUE(this->Interface.Add(again.Get(), Readable, 12).Ok());
    EXPECT_TRUE(this->Wait().empty());
    ASSERT_EQ(Write(otherWrite.Get(), "y", 1).Value, 1);
    std::vector<PollEvent> const ready = this->Wait(1000);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].Key, 12u);
}

TYPED_TEST(PollerTest, ClosingTellsThePollerBeforeTheNumberIsTakenAgain) {
    UniqueFd readEnd, writeEnd;
    this->MakeNonBlockingPipe(readEnd, writeEnd);
    ASSERT_TRUE(this->Interface.Add(writeEnd.Get(), Writable, 21).Ok());
    int const number = writeEnd.Get();
    this->Interface.Closing(number);
    writeEnd.Reset();
    // The number comes back as an open file that is not watched: nothing
    // may be reported for it under the old key.
    UniqueFd reused;
    ASSERT_TRUE(OpenExisting("/dev/null", O_WRONLY, reused).Ok());
    ASSERT_EQ(reused.Get(), number);
    EXPECT_TRUE(this->Wait().empty());
}

TYPED_TEST(PollerTest, MoreReadyThanOneWaitTakesAreReportedInTurn) {
    std::vector<UniqueFd> ends;
    std::vector<bool> seen(20, false);
    for (std::uint64_t key = 0; key < 20; ++key) {
        UniqueFd readEnd, writeEnd;
        this->MakeNonBlockingPipe(readEnd, writeEnd);
        ASSERT_TRUE(this->Interface.Add(writeEnd.Get(), Writable, key).Ok());
        ends.push_back(std::move(readEnd));
        ends.push_back(std::move(writeEnd));
    }
    // Eight at a time: three waits see all twenty.
    for (int wait = 0; wait < 3; ++wait)
        for (PollEvent const& event : this->Wait())
            seen.at(event.Key) = true;
    for (std::size_t key = 0; key < seen.size(); ++key)
        EXPECT_TRUE(seen[key]) << "key " << key << " never reported";
}

}  // namespace
}  // namespace tarnek
