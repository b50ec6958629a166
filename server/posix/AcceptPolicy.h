#pragma once
// When the loop accepts connections, and which it keeps:
//
// - Pacing. A client that makes one exchange at a time leaves one connection
//   in the queue per wakeup, and a second accept would only learn that the
//   queue is empty, one call per exchange for nothing: the wait for the next
//   event learns as much. So after a wakeup whose queue held one
//   connection, wakeups accept once, and every few of them one accepts
//   until the queue is empty, to see whether connections have begun to
//   queue up. Under load the queue holds many, and every wakeup empties it.
//   Short of descriptors or memory, accepting pauses briefly rather than
//   spinning on a listener that stays readable.
// - The descriptor budget (with --exec). A connection is accepted only while
//   the descriptors its program will need are there too, counted against
//   the limit from those open when the loop was opened; meanwhile the
//   listener is not watched, and connections wait in the listen queue,
//   where they lose nothing. What the open exchanges hold is kept as a
//   running count, told of every connection that opens, changes stage or
//   closes, of the programs ended but not yet reaped, and of the
//   descriptors waiting to be closed elsewhere.
// - Fair shares. Other users' connections are bounded per user and
//   together (UserShares.h).
//
// The loop makes the calls; this says what they should be.

#include <chrono>
#include <cstddef>
#include <optional>

#include <sys/types.h>

#include "server/posix/ChildProcess.h"
#include "server/posix/Connection.h"
#include "server/posix/UserShares.h"

namespace tarnek {

class AcceptPolicy {
public:
    // The limit on descriptors and how many are open before any connection;
    // `programs`: each connection runs a program (--exec).
    void SetLimits(long ceiling, long atStart, bool programs, std::size_t maxPerUser);

    // ---- pacing
    // How many connections this wakeup may accept.
    int Batch() const { return UntilEmpty ? AcceptsPerWakeup : 1; }
    // The queue was found empty after `accepted` connections.
    void QueueEmpty(int accepted);
    // The wakeup took all its batch allowed.
    void BatchTaken();
    // accept failed for another reason than an empty queue: the next wakeup
    // looks at the whole queue. True when the failure is a shortage of
    // descriptors or memory: then the listener is to be left alone for a
    // while (Pause, once it is).
    bool Failed(int error);
    // Whether a shortage is worth a line: the first since the queue was
    // last caught up with.
    bool ReportShortage();
    void Pause(Clock::time_point now) { ResumesAt = now + AcceptPause; }
    // The listener is no longer watched until there is room (RoomFor...).
    void WaitForRoom() { WaitsForRoom = true; }
    // Whether the listener is to be watched again now.
    bool Resume(Clock::time_point now);
    // When Resume is due next, for the loop's wait.
    std::optional<Clock::time_point> ResumesWhen() const { return ResumesAt; }

    // ---- the descriptor budget
    // On every exchange: kept inline, a few additions each.
    void Opened() {  // a connection, Receiving
        ++Connections;
        ByConnections += HeldIn(Stage::Receiving);
    }
    void Moved(Stage from, Stage to) { ByConnections += HeldIn(to) - HeldIn(from); }
    void Closed(Stage at) {
        --Connections;
        ByConnections -= HeldIn(at);
    }
    void SetEnding(std::size_t programs) { EndingPrograms = programs; }  // ended, not yet reaped
    void SetClosing(std::size_t held) { Closing = held; }  // waiting to be closed elsewhere (CloseElsewhere.h)
    // Whether one more connection and everything its program will take fit
    // under the limit, beside what every exchange now open holds or may yet
    // take. With nothing open there is nothing to wait for: a limit too low
    // for even one program shows as that program failing to start.
    bool RoomForAnotherProgram() const;
    long Held() const {
        return AtStart + static_cast<long>(EndingPrograms) + static_cast<long>(Closing) + ByConnections;
    }
    // What a connection in `stage` holds or may yet take: itself, and what
    // its program takes while it starts or runs.
    static constexpr long HeldIn(Stage stage) {
        return stage == Stage::Receiving ? 1 + ProgramStartDescriptors
               : stage == Stage::Running ? 1 + ProgramRunDescriptors
                                         : 1;
    }

    // ---- fair shares
    UserShares::Verdict Arrive(uid_t user) const { return Shares.Arrive(user); }
    void Join(Slot slot, uid_t user) { Shares.Join(slot, user); }
    void Heard(Slot slot) { Shares.Heard(slot); }
    void Rest(Slot slot) { Shares.Rest(slot); }
    void Leave(Slot slot) { Shares.Leave(slot); }
    void ReleaseIdle() { Shares.ReleaseIdle(); }

    static constexpr int AcceptsPerWakeup = 256;
    // After a wakeup that accepted only one connection, this many wakeups
    // accept one each before one accepts until the queue is empty again.
    static constexpr unsigned SingleAcceptsBetweenLooks = 8;
    static constexpr auto AcceptPause = std::chrono::milliseconds(100);

private:
    bool UntilEmpty = true;
    unsigned SingleAccepts = 0;
    bool TroubleReported = false;
    std::optional<Clock::time_point> ResumesAt;
    bool WaitsForRoom = false;

    long Ceiling = 0;
    long AtStart = 0;
    std::size_t Connections = 0;
    std::size_t EndingPrograms = 0;
    std::size_t Closing = 0;
    long ByConnections = 0;  // HeldIn, summed over the open connections

    UserShares Shares;
};

}  // namespace tarnek
