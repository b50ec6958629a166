#pragma once
// The server's single thread: the dispatch between its pieces. A poller
// watches the listening socket, the stop signals, every connection's socket
// and every running program's descriptors; each event goes to the stage of
// the connection it names (ConnectionTable.h). Nothing in it blocks, so a
// client that sends nothing or a slow program holds up only its own
// connection, and each stage of a connection is bounded by the --timeout
// deadline (DeadlineList.h). What is accepted, and when, is the accept
// policy's (AcceptPolicy.h); the programs of --exec are the program stage's
// (ProgramStage.h).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

#include "server/posix/Adoptees.h"
#include "server/posix/CloseElsewhere.h"
#include "server/posix/Connection.h"
#include "server/posix/PageAllocator.h"
#include "server/posix/RefusalReport.h"
#include "server/posix/UserShares.h"
#include "server/posix/AcceptPolicy.h"
#include "server/posix/ConnectionTable.h"
#include "server/posix/DeadlineList.h"
#include "server/posix/ProgramStage.h"
#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "platform/posix/calls/UniqueFd.h"
#include "server/LoopMechanisms.h"

namespace tarnek {

class EventLoop {
public:
    // `signals` is a descriptor that becomes readable when a signal that
    // stops the server has come; `passing` says whether connections can
    // bring descriptors.
    EventLoop(ServerOptions const& options, int listener, int signals, DescriptorPassing passing);

    // Before Open: the owner's listener (OwnerListener.h), if there is one,
    // and whether the main listener's connections, too, are all the
    // server's own user's (ReachedByOwnerAlone).
    void ServeOwner(int ownerListener, bool mainReachedByOwnerAlone) {
        OwnerListenerFd = ownerListener;
        MainOwnersOnly = mainReachedByOwnerAlone;
    }

    // Makes the poller's set and counts the descriptors held before any
    // connection. Called once, before the server says it is ready, so that
    // a ready server already holds every descriptor it keeps while idle.
    std::optional<ServerError> Open();

    // After Open: serves until a stop signal (then nothing is returned), or
    // until the loop itself cannot go on. Every exchange still open ends on
    // the way out, its program's process group with it, and the programs are
    // reaped.
    std::optional<ServerError> Run();

private:
    bool WatchSocket(Connection& connection, std::uint32_t events);
    void AwaitSocket(Connection& connection, std::uint32_t events);

    void Dispatch(PollEvent event);
    void ReadSignals();
    void AcceptClients(int listener);
    bool WatchListeners(std::uint32_t events);
    void Admit(UniqueFd socket, bool ownersOnly);
    bool MayCarryDescriptors(int socket) const;
    void Release(UniqueFd socket, bool mayCarryDescriptors);
    void SetStage(Connection& connection, Stage stage);

    void Heard(Connection& connection);
    void Receive(Connection& connection);
    void ReceiveStream(Connection& connection);
    void RequestComplete(Connection& connection, std::span<char const> request);
    void BeginRunning(Connection& connection);
    void FeedProgram(Connection& connection);
    void StopFeeding(Connection& connection);
    void CollectOutput(Connection& connection);
    void ProgramEnded(Connection& connection);
    void ChildrenEnded();
    void FinishRunning(Connection& connection);
    void EndProgram(Connection& connection);
    void ReapEnding(std::uint64_t id);
    void ReapAllEnding();
    void SweepAdoptees();
    void EndAllAdoptees();
    void BeginReplying(Connection& connection, std::span<char const> reply);
    void SendReply(Connection& connection);
    bool SendFrom(Connection& connection, std::span<char const> reply);
    void AwaitNextRequest(Connection& connection);

    void ScheduleDeadline(Connection& connection);
    void UnscheduleDeadline(Connection& connection);
    void ExpireDeadlines();
    int MillisecondsToNextWakeup() const;
    void HandOverWhenDue();
    void ResumeAcceptingWhenDue();
    void Close(Connection& connection);

    ServerOptions const& Options;
    int ListenerFd;
    int OwnerListenerFd = -1;
    bool MainOwnersOnly = false;
    int SignalFd;
    uid_t OwnUser;
    DescriptorPassing Passing;
    RefusalReport Refusals;
    ExchangeFailureReport Failures;
    SystemPoller Poll;
    bool Stopping = false;

    ConnectionTable Connections;
    // The connections waiting for their stage's --timeout, and, apart, other
    // users' connections that have sent nothing yet, whose wait is
    // FirstMessageWait.
    DeadlineList Deadlines;
    DeadlineList FirstMessages;
    Clock::duration FirstMessageWait;
    AcceptPolicy Accepting;
    ProgramStage Programs;

    // With --exec: what programs leave outside their groups, adopted and
    // ended (see Adoptees). A look at them is due at SweepAt, while some are
    // on their way out.
    Adoptees Adopted;
    std::optional<Clock::time_point> SweepAt;
    std::vector<pid_t> ProgramIds;           // for a sweep: every program not yet reaped
    std::vector<std::uint64_t> RunningIds;   // ... and the exchanges whose program runs

    std::vector<char> Buffer;  // every read lands here first
};

}  // namespace tarnek
