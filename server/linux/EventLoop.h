#pragma once
// The server's single thread: one epoll set watching the listening socket,
// the stop signals' descriptor, every connection's socket and every running
// program's pipes.
// Nothing in it blocks, so a client that sends nothing or a slow program
// holds up only its own connection, and each stage of a connection is bounded
// by the --timeout deadline.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include "server/linux/Adoptees.h"
#include "server/posix/Closer.h"
#include "server/linux/Connection.h"
#include "server/posix/PageAllocator.h"
#include "server/posix/RefusalReport.h"
#include "server/posix/UserShares.h"
#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "platform/posix/UniqueFd.h"

namespace tarnek {

class EventLoop {
public:
    // `signals` is the descriptor of the signals that stop the server
    // (StopSignals.h); `passing` says whether connections can bring descriptors.
    EventLoop(ServerOptions const& options, int listener, int signals, DescriptorPassing passing);

    // Makes the epoll set and counts the descriptors held before any
    // connection. Called once, before the server says it is ready, so that
    // a ready server already holds every descriptor it keeps while idle.
    std::optional<ServerError> Open();

    // After Open: serves until a stop signal (then nothing is returned), or
    // until the loop itself cannot go on. Every exchange still open ends on
    // the way out, its program's process group with it, and the programs are
    // reaped.
    std::optional<ServerError> Run();

private:
    enum class Role : std::uint64_t { Socket = 0, ProgramInput = 1, ProgramOutput = 2, ProgramExit = 3 };

    static std::uint64_t KeyOf(std::uint64_t id, Role role);
    Connection* Find(std::uint64_t id);
    Connection& OpenSlot();
    void ReleaseIdleTable();
    bool Watch(int fd, std::uint32_t events, std::uint64_t key);
    bool Rewatch(int fd, std::uint32_t events, std::uint64_t key);
    void Forget(int fd);
    bool WatchSocket(Connection& connection, std::uint32_t events);
    void AwaitSocket(Connection& connection, std::uint32_t events);

    void Dispatch(std::uint64_t key, std::uint32_t events);
    void ReadSignals();
    void AcceptClients();
    void Admit(UniqueFd socket);
    bool MayCarryDescriptors(int socket) const;
    void Release(UniqueFd socket, bool mayCarryDescriptors);

    void Heard(Connection& connection);
    void Receive(Connection& connection);
    void ReceiveStream(Connection& connection);
    void RequestComplete(Connection& connection, std::span<char const> request);
    void BeginRunning(Connection& connection);
    void FeedProgram(Connection& connection);
    void StopFeeding(Connection& connection);
    void CollectOutput(Connection& connection);
    void ProgramEnded(Connection& connection);
    void FinishRunning(Connection& connection);
    void EndProgram(Connection& connection);
    void ReapEnding(std::uint64_t id);
    void ReapAllEnding();
    void SweepAdoptees();
    void EndAllAdoptees();
    void BeginReplying(Connection& connection, std::span<char const> reply);
    void SendReply(Connection& connection);
    bool SendFrom(Connection& connection, std::span<char const> reply);

    void ScheduleDeadline(Connection& connection);
    void UnscheduleDeadline(Connection& connection);
    void ExpireDeadlines();
    int MillisecondsToNextWakeup() const;
    void ResumeAcceptingWhenDue();
    bool RoomForAnotherProgram() const;
    void Close(Connection& connection);

    ServerOptions const& Options;
    int ListenerFd;
    int SignalFd;
    uid_t OwnUser;
    DescriptorPassing Passing;
    RefusalReport Refusals;
    UniqueFd Epoll;
    bool Stopping = false;

    // Every connection, in a slot that is reused once it is free; a table
    // grown to the load serves without allocating. ConnectionsOpen counts
    // the slots in use.
    std::vector<Connection, PageAllocator<Connection>> Table;
    std::vector<Slot, PageAllocator<Slot>> FreeSlots;
    std::size_t ConnectionsOpen = 0;
    std::uint32_t NextSerial = 1;
    // Programs whose group has been ended before they had ended themselves,
    // until they are reaped: their pidfds, watched under the id of the
    // connection they ran for (an id names one connection only, see Find).
    struct EndingProgram {
        UniqueFd Exit;
        pid_t Pid;
    };
    std::unordered_map<std::uint64_t, EndingProgram> Ending;
    // With --exec: what programs leave outside their groups, adopted and
    // ended (see Adoptees). A look at them is due at SweepAt, while some are
    // on their way out.
    Adoptees Orphans;
    std::optional<Clock::time_point> SweepAt;
    std::vector<pid_t> ProgramIds;           // for a sweep: every program not yet reaped
    std::vector<std::uint64_t> RunningIds;   // ... and the exchanges whose program runs
    // The connections with a deadline, earliest first, chained through their
    // slots. Every stage has the same timeout and the clock never goes back,
    // so a deadline set now is never earlier than any before it, and adding
    // at the end keeps the chain in order.
    Slot EarliestDeadline = NoSlot;
    Slot LatestDeadline = NoSlot;
    // The same for other users' connections that have sent nothing yet,
    // whose deadline is FirstMessageWait.
    Slot EarliestFirstMessage = NoSlot;
    Slot LatestFirstMessage = NoSlot;
    Clock::duration FirstMessageWait;

    // The connections of users other than our own, bounded per user and
    // together (set in Open, from the descriptor limit).
    UserShares Shares;

    // Accepting pauses briefly when out of descriptors or memory, rather than
    // spinning on a listener that stays readable.
    std::optional<Clock::time_point> AcceptResumesAt;
    bool AcceptTroubleReported = false;
    // Whether a wakeup accepts until the queue is empty, or just once (see
    // AcceptClients).
    bool AcceptUntilEmpty = true;
    unsigned SingleAccepts = 0;
    // With --exec, a connection is accepted only while the descriptors its
    // program will need are there too, counted against the limit from those
    // open when the loop was opened (DescriptorsAtStart); accepting waits
    // (AcceptWaitsForRoom) until enough exchanges have ended.
    long DescriptorsAtStart = 0;
    long DescriptorCeiling = 0;
    bool AcceptWaitsForRoom = false;

    std::vector<char> Buffer;  // every read lands here first
};

}  // namespace tarnek
