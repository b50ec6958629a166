#include "server/linux/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/socket.h>

#include "platform/posix/PassedDescriptors.h"
#include "server/posix/RequestMessage.h"
#include "platform/posix/Calls.h"
#include "server/posix/PeerUser.h"
#include "server/posix/StopSignals.h"
#include "platform/linux/LinuxCalls.h"

namespace tarnek {

namespace {

constexpr std::uint64_t ListenerKey = 0;
constexpr std::uint64_t SignalKey = 1;  // connection keys are larger: a serial is never 0

// A connection's id is its slot and, above it, the slot's serial number of
// at most 30 bits, so that the id shifted by two for an epoll key loses
// nothing. A serial comes round again only after a billion connections,
// while a stale key (of a connection closed earlier in the same batch of
// events) lives for one batch.
constexpr unsigned SlotBits = 32;
constexpr std::uint32_t LargestSerial = (std::uint32_t{1} << 30) - 1;
constexpr std::uint64_t SlotMask = (std::uint64_t{1} << SlotBits) - 1;

// The table has room for this many connections from the start, and keeps
// that room when its connections are all gone, so that a steady load never
// has to grow it (which connections wait at once, and so how many slots
// are in use, depends on timing); a larger table, left by a burst of
// connections, is given back. Slots not yet used are address space, not
// memory.
constexpr std::size_t KeptSlots = 256;
// After a wakeup that accepted only one connection, this many wakeups
// accept one each before one accepts until the queue is empty again.
constexpr unsigned SingleAcceptsBetweenLooks = 8;

constexpr int EventsPerWait = 64;
constexpr int AcceptsPerWakeup = 256;
constexpr auto AcceptPause = std::chrono::milliseconds(100);
// How long a stopping server waits for the programs it has killed to be
// gone; only one stuck in the kernel takes longer.
constexpr auto ReapLimit = std::chrono::seconds(5);
// How soon adopted processes that were ended are looked at again.
constexpr auto AdopteeSweepPause = std::chrono::milliseconds(10);

constexpr std::string_view AcceptAction = "accept";
constexpr std::string_view AcceptSubject = "a connection";
constexpr std::string_view WaitAction = "wait for";
constexpr std::string_view WaitSubject = "events";

bool IsShortOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

EventLoop::EventLoop(ServerOptions const& options, int listener, int signals, DescriptorPassing passing)
    : Options(options),
      ListenerFd(listener),
      SignalFd(signals),
      OwnUser(EffectiveUserId()),
      Passing(passing),
      Refusals(options.PipeName),
      FirstMessageWait(std::chrono::seconds(std::min(options.TimeoutSeconds, FirstMessageSeconds))),
      Buffer(LargestRequest + 1) {  // one byte more than a request may have, to see one that is larger
    Table.reserve(KeptSlots);
    FreeSlots.reserve(KeptSlots);
}

std::uint64_t EventLoop::KeyOf(std::uint64_t id, Role role) {
    return (id << 2) | static_cast<std::uint64_t>(role);
}

Connection* EventLoop::Find(std::uint64_t id) {
    auto const slot = static_cast<std::size_t>(id & SlotMask);
    if ((id >> SlotBits) == 0 || slot >= Table.size() || Table[slot].Id != id)  // a free slot's id is 0
        return nullptr;
    return &Table[slot];
}

// A free slot with a new id; the caller fills in the rest.
Connection& EventLoop::OpenSlot() {
    Slot slot;
    if (!FreeSlots.empty()) {
        slot = FreeSlots.back();
        FreeSlots.pop_back();
    } else {
        slot = static_cast<Slot>(Table.size());
        Table.emplace_back();
    }
    Connection& connection = Table[slot];
    connection.Id = (std::uint64_t{NextSerial} << SlotBits) | slot;
    NextSerial = NextSerial == LargestSerial ? 1 : NextSerial + 1;
    ++ConnectionsOpen;
    return connection;
}

// Between batches of events, when no reference to a slot is held.
void EventLoop::ReleaseIdleTable() {
    if (ConnectionsOpen != 0 || Table.size() <= KeptSlots)
        return;
    Shares.ReleaseIdle();
    decltype(Table)().swap(Table);
    decltype(FreeSlots)().swap(FreeSlots);
    Table.reserve(KeptSlots);
    FreeSlots.reserve(KeptSlots);
}

bool EventLoop::Watch(int fd, std::uint32_t events, std::uint64_t key) {
    return EpollControl(Epoll.Get(), EPOLL_CTL_ADD, fd, events, key).Ok();
}

bool EventLoop::Rewatch(int fd, std::uint32_t events, std::uint64_t key) {
    return EpollControl(Epoll.Get(), EPOLL_CTL_MOD, fd, events, key).Ok();
}

void EventLoop::Forget(int fd) {
    (void)EpollControl(Epoll.Get(), EPOLL_CTL_DEL, fd, 0, 0);
}

// Sets what the connection's socket is watched for, adding it to the epoll
// set the first time.
bool EventLoop::WatchSocket(Connection& connection, std::uint32_t events) {
    if (connection.SocketWatched && connection.SocketEvents == events)
        return true;
    int const operation = connection.SocketWatched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (!EpollControl(Epoll.Get(), operation, connection.Socket.Get(), events, KeyOf(connection.Id, Role::Socket)).Ok())
        return false;
    connection.SocketWatched = true;
    connection.SocketEvents = events;
    return true;
}

// The current stage cannot go on until the socket is ready for `events`.
void EventLoop::AwaitSocket(Connection& connection, std::uint32_t events) {
    if (!WatchSocket(connection, events))
        return Close(connection);
    ScheduleDeadline(connection);
}

std::optional<ServerError> EventLoop::Open() {
    CallResult const created = EpollCreate(Epoll);
    if (!created.Ok())
        return UnableTo(WaitAction, WaitSubject, created.Error);
    DescriptorCeiling = DescriptorLimit();
    DescriptorsAtStart = OpenDescriptorCount(DescriptorCeiling);
    if (!Options.Program.empty())
        Orphans.Enable();
    long const perConnection = Options.Program.empty() ? 1 : 1 + ProgramStartDescriptors;
    Shares.SetLimits(Options.MaxPerUser, UserShares::TogetherFor(DescriptorCeiling - DescriptorsAtStart, perConnection));
    CallResult outcome = EpollControl(Epoll.Get(), EPOLL_CTL_ADD, ListenerFd, EPOLLIN, ListenerKey);
    if (outcome.Ok())
        outcome = EpollControl(Epoll.Get(), EPOLL_CTL_ADD, SignalFd, EPOLLIN, SignalKey);
    if (!outcome.Ok())
        return UnableTo(WaitAction, WaitSubject, outcome.Error);
    return std::nullopt;
}

std::optional<ServerError> EventLoop::Run() {
    epoll_event events[EventsPerWait];
    while (!Stopping) {
        CallResult const ready = EpollWait(Epoll.Get(), events, EventsPerWait, MillisecondsToNextWakeup());
        if (!ready.Ok())
            return UnableTo(WaitAction, WaitSubject, ready.Error);
        for (long i = 0; i < ready.Value; ++i)
            Dispatch(events[i].data.u64, events[i].events);
        ExpireDeadlines();
        if (SweepAt && Clock::now() >= *SweepAt)
            SweepAdoptees();
        ResumeAcceptingWhenDue();
        ReleaseIdleTable();
    }
    for (Connection& connection : Table)
        if (connection.Id != 0)
            Close(connection);
    ReapAllEnding();
    EndAllAdoptees();
    Refusals.Flush();
    return std::nullopt;
}

void EventLoop::Dispatch(std::uint64_t key, std::uint32_t events) {
    if (key == ListenerKey)
        return AcceptClients();
    if (key == SignalKey)
        return ReadSignals();
    // An earlier event of the same batch may have closed the connection,
    // and its slot may even hold a new one: the id tells them apart.
    Connection* const found = Find(key >> 2);
    if (found == nullptr) {
        if (static_cast<Role>(key & 3) == Role::ProgramExit)
            ReapEnding(key >> 2);
        return;
    }
    Connection& connection = *found;
    switch (static_cast<Role>(key & 3)) {
    case Role::Socket:
        if (connection.Current == Stage::Receiving)
            return Receive(connection);
        if (connection.Current == Stage::Replying)
            return SendReply(connection);
        // Running: the socket is watched only for hang-up; a client that has
        // gone no longer needs its program.
        if ((events & (EPOLLHUP | EPOLLERR)) != 0)
            return Close(connection);
        return;
    case Role::ProgramInput: return FeedProgram(connection);
    case Role::ProgramOutput: return CollectOutput(connection);
    case Role::ProgramExit: return ProgramEnded(connection);
    }
}

void EventLoop::ReadSignals() {
    while (TakeStopSignal(SignalFd) != 0)
        Stopping = true;  // every signal taken here is one that stops us
}

// A client that makes one exchange at a time leaves one connection in the
// queue per wakeup, and a second accept would only learn that the queue is
// empty, one call per exchange for nothing: the wait for the next event
// learns as much. So after a wakeup whose queue held one connection,
// wakeups accept once, and every few of them one accepts until the queue is
// empty, to see whether connections have begun to queue up. Under load the
// queue holds many, and every wakeup empties it.
void EventLoop::AcceptClients() {
    int const most = AcceptUntilEmpty ? AcceptsPerWakeup : 1;
    for (int i = 0; i < most; ++i) {
        if (!Options.Program.empty() && !RoomForAnotherProgram()) {
            // The connection waits in the listen queue, where it loses nothing.
            if (Rewatch(ListenerFd, 0, ListenerKey))
                AcceptWaitsForRoom = true;
            return;
        }
        UniqueFd connection;
        CallResult const accepted = Accept(ListenerFd, connection);
        if (accepted.Ok()) {
            Admit(std::move(connection));
            continue;
        }
        if (accepted.Error == EAGAIN) {
            AcceptTroubleReported = false;  // caught up: a new shortage is worth a new line
            AcceptUntilEmpty = i > 1;
            return;
        }
        AcceptUntilEmpty = true;  // whatever went wrong, look at the whole queue next time
        if (IsShortOfResources(accepted.Error)) {
            if (!AcceptTroubleReported)
                Report(UnableTo(AcceptAction, AcceptSubject, accepted.Error));
            AcceptTroubleReported = true;
            if (Rewatch(ListenerFd, 0, ListenerKey))
                AcceptResumesAt = Clock::now() + AcceptPause;
        }
        // Anything else concerns one connection that the kernel has already
        // dropped; the listener wakes us again if more are waiting.
        return;
    }
    if (!AcceptUntilEmpty && ++SingleAccepts == SingleAcceptsBetweenLooks) {
        SingleAccepts = 0;
        AcceptUntilEmpty = true;
    }
}

void EventLoop::ResumeAcceptingWhenDue() {
    if (AcceptResumesAt && Clock::now() >= *AcceptResumesAt) {
        AcceptResumesAt.reset();
        if (!AcceptWaitsForRoom)
            (void)Rewatch(ListenerFd, EPOLLIN, ListenerKey);
    }
    if (AcceptWaitsForRoom && !AcceptResumesAt && RoomForAnotherProgram()) {
        AcceptWaitsForRoom = false;
        (void)Rewatch(ListenerFd, EPOLLIN, ListenerKey);
    }
}

// Whether one more connection and everything its program will take fit
// under the descriptor limit, beside what every exchange now open holds or
// may yet take. With nothing open there is nothing to wait for: a limit too
// low for even one program shows as that program failing to start.
bool EventLoop::RoomForAnotherProgram() const {
    if (ConnectionsOpen == 0 && Ending.empty())
        return true;
    long held = DescriptorsAtStart + static_cast<long>(Ending.size());
    for (Connection const& connection : Table) {
        if (connection.Id == 0)
            continue;  // a free slot
        held += 1;
        if (connection.Current == Stage::Receiving)
            held += ProgramStartDescriptors;
        else if (connection.Current == Stage::Running)
            held += ProgramRunDescriptors;
    }
    return held + 1 + ProgramStartDescriptors <= DescriptorCeiling;
}

void EventLoop::Admit(UniqueFd socket) {
    // Served or not by the peer's effective user id as it was when it
    // connected. The credentials that come with each message (SO_PASSCRED,
    // inherited from the listener) are no substitute: they carry the
    // sender's real user id by default, or any of its own ids it picks, as
    // of sending; they are there to tell an empty request from a hang-up.
    // Where users cannot be told apart, PeerUser.h says who counts as whom.
    bool const mayCarry = MayCarryDescriptors(socket.Get());
    PeerUser peer;
    if (!IdentifyPeer(socket.Get(), OwnUser, Options.AnyUser, peer).Ok())
        return Release(std::move(socket), mayCarry);
    bool const guest = peer.User != OwnUser;
    if (guest && !Options.AnyUser) {
        // Not ours to serve: closed without a reply, and its owner told.
        Refusals.Refused(peer.User, peer.Process, OwnUser, Clock::now());
        return Release(std::move(socket), mayCarry);
    }
    if (guest) {
        // Another user's connection takes room only within its share: its
        // oldest idle connection makes way, or it is turned away.
        UserShares::Verdict const verdict = Shares.Arrive(peer.User);
        if (verdict.Shed != NoSlot)
            Close(Table[verdict.Shed]);
        if (!verdict.Admit)
            return Release(std::move(socket), mayCarry);
    }
    // Clients send their request as soon as they are connected, so it is
    // usually queued already: the connection is served right here, and
    // waits in the epoll set only if some stage has to wait.
    Connection& connection = OpenSlot();
    connection.Socket = std::move(socket);
    connection.MayCarryDescriptors = mayCarry;
    if (guest) {
        connection.Guest = true;
        connection.AwaitingFirst = true;
        Shares.Join(static_cast<Slot>(connection.Id & SlotMask), peer.User);
    }
    Receive(connection);
}

// A guest's connection has sent its first bytes: its stage's deadline is
// the --timeout from now on. It stays idle for its share until its request
// is whole, so that begun requests cannot hold the room against others.
void EventLoop::Heard(Connection& connection) {
    UnscheduleDeadline(connection);
    connection.AwaitingFirst = false;
}

// For a freshly accepted socket. One that connected before its handed-over
// listener refused descriptors is told to refuse them from now on, but
// what it has queued already may carry some.
bool EventLoop::MayCarryDescriptors(int socket) const {
    switch (Passing) {
    case DescriptorPassing::Refused: return false;
    case DescriptorPassing::Possible: return true;
    case DescriptorPassing::CheckEach: break;
    }
    if (RefusesPassedDescriptors(socket))
        return false;
    (void)RefusePassedDescriptors(socket);
    return true;
}

// Closes a connection's socket (as `socket` goes), or has it closed
// elsewhere when its queued messages may carry descriptors, whose last
// reference would go with it.
void EventLoop::Release(UniqueFd socket, bool mayCarryDescriptors) {
    if (mayCarryDescriptors)
        CloseSocketElsewhere(std::move(socket));
}

void EventLoop::Receive(Connection& connection) {
    if (Options.Stream)
        return ReceiveStream(connection);
    std::size_t size = 0;
    switch (ReceiveRequestMessage(connection.Socket.Get(), std::span(Buffer).first(LargestRequest), size)) {
    case MessageOutcome::NotYet: return AwaitSocket(connection, EPOLLIN);
    case MessageOutcome::Ended:
    case MessageOutcome::Truncated:
    case MessageOutcome::Failed: return Close(connection);
    case MessageOutcome::Received: break;
    }
    RequestComplete(connection, {Buffer.data(), size});
}

// The bytes that arrive in one turn gather in Buffer, and a request that
// ends in the same turn is used from there. Only a request that has to wait
// for more moves into the connection's own buffer, which then grows with it.
void EventLoop::ReceiveStream(Connection& connection) {
    std::size_t gathered = 0;
    for (;;) {
        // One byte more than the request may still take, to see one that is larger.
        std::size_t const room = LargestRequest - connection.Request.Length() - gathered + 1;
        CallResult const got = connection.MayCarryDescriptors
                                   ? ReceiveStreamBytes(connection.Socket.Get(), Buffer.data() + gathered, room)
                                   : Read(connection.Socket.Get(), Buffer.data() + gathered, room);
        if (!got.Ok()) {
            if (got.Error != EAGAIN || !connection.Request.Append({Buffer.data(), gathered}))
                return Close(connection);
            return AwaitSocket(connection, EPOLLIN);
        }
        if (got.Value == 0)
            break;
        gathered += static_cast<std::size_t>(got.Value);
        if (connection.AwaitingFirst)
            Heard(connection);
        if (gathered > LargestRequest - connection.Request.Length())
            return Close(connection);  // larger than any request we accept
    }
    if (connection.Request.Empty())
        return RequestComplete(connection, {Buffer.data(), gathered});
    if (!connection.Request.Append({Buffer.data(), gathered}))
        return Close(connection);
    RequestComplete(connection, connection.Request.Bytes());
}

// `request` lies in Buffer, or it is the connection's Request.
void EventLoop::RequestComplete(Connection& connection, std::span<char const> request) {
    if (connection.AwaitingFirst)
        Heard(connection);  // an empty request, too, is a first message
    if (connection.Guest)
        Shares.Heard(static_cast<Slot>(connection.Id & SlotMask));
    if (!Options.Program.empty()) {
        if (connection.Request.Empty() && !connection.Request.Append(request))
            return Close(connection);
        return BeginRunning(connection);
    }
    if (!connection.Request.Empty()) {
        connection.Reply = std::move(connection.Request);
        request = connection.Reply.Bytes();
    }
    BeginReplying(connection, request);
}

void EventLoop::BeginRunning(Connection& connection) {
    connection.Current = Stage::Running;
    UnscheduleDeadline(connection);
    if (std::optional<ServerError> const failure = StartProgram(Options.Program, connection.Child)) {
        Report(*failure);
        return Close(connection);
    }
    ScheduleDeadline(connection);  // a program always takes more than this turn
    std::uint64_t const id = connection.Id;
    bool watched = WatchSocket(connection, 0) &&
                   Watch(connection.Child.Exit.Get(), EPOLLIN, KeyOf(id, Role::ProgramExit)) &&
                   Watch(connection.Child.Output.Get(), EPOLLIN, KeyOf(id, Role::ProgramOutput));
    if (connection.Request.Empty())
        connection.Child.Input.Reset();  // an empty request: the program reads end-of-file at once
    else
        watched = watched && Watch(connection.Child.Input.Get(), EPOLLOUT, KeyOf(id, Role::ProgramInput));
    if (!watched)
        return Close(connection);
}

void EventLoop::FeedProgram(Connection& connection) {
    std::span<char const> const request = connection.Request.Bytes();
    while (connection.RequestFed < request.size()) {
        CallResult const put = Write(connection.Child.Input.Get(), request.data() + connection.RequestFed,
                                     request.size() - connection.RequestFed);
        if (!put.Ok()) {
            if (put.Error == EAGAIN)
                return;
            break;  // EPIPE: the program does not want (the rest of) it
        }
        connection.RequestFed += static_cast<std::size_t>(put.Value);
    }
    StopFeeding(connection);
}

void EventLoop::StopFeeding(Connection& connection) {
    if (connection.Child.Input.IsOpen()) {
        Forget(connection.Child.Input.Get());
        connection.Child.Input.Reset();
    }
    connection.Request.Release();
}

void EventLoop::CollectOutput(Connection& connection) {
    for (;;) {
        CallResult const got = Read(connection.Child.Output.Get(), Buffer.data(), Buffer.size());
        if (!got.Ok()) {
            if (got.Error == EAGAIN)
                return;
            return Close(connection);
        }
        if (got.Value == 0)
            break;
        auto const size = static_cast<std::size_t>(got.Value);
        if (size > LargestProgramOutput - connection.Reply.Length())
            return Close(connection);  // over the cap: no reply at all, never a cut one
        if (!connection.Reply.Append({Buffer.data(), size}))
            return Close(connection);
    }
    Forget(connection.Child.Output.Get());
    connection.Child.Output.Reset();
    connection.OutputEnded = true;
    FinishRunning(connection);
}

// The program has ended; it stays a zombie, keeping its process group's id
// from being reused, until EndProgram has ended the rest of the group.
void EventLoop::ProgramEnded(Connection& connection) {
    bool succeeded = false;
    CallResult const ended = ProcessEnded(connection.Child.Exit.Get(), succeeded);
    if (!ended.Ok())
        return Close(connection);
    if (ended.Value == 0)
        return;
    Forget(connection.Child.Exit.Get());  // a zombie's pidfd stays readable
    connection.ChildEnded = true;
    connection.ChildSucceeded = succeeded;
    FinishRunning(connection);
}

void EventLoop::FinishRunning(Connection& connection) {
    if (!connection.ChildEnded || !connection.OutputEnded)
        return;
    StopFeeding(connection);
    // Whatever the program left running ends with its part of the exchange.
    EndProgram(connection);
    if (!connection.ChildSucceeded)
        return Close(connection);
    BeginReplying(connection, connection.Reply.Bytes());
}

// Ends the program's whole process group, then reaps the program: at once
// if it had ended, or once its pidfd says that the SIGKILL has done its work.
void EventLoop::EndProgram(Connection& connection) {
    if (connection.Child.Pid <= 0)
        return;
    pid_t const pid = connection.Child.Pid;
    EndProgramGroup(pid);
    connection.Child.Pid = -1;
    UniqueFd exit = std::move(connection.Child.Exit);
    CallResult const reaped = ReapProcess(exit.Get(), false);
    if (reaped.Ok() && reaped.Value == 0) {
        // Still on its way out. Its pidfd may already be watched under this key.
        std::uint64_t const key = KeyOf(connection.Id, Role::ProgramExit);
        if (Watch(exit.Get(), EPOLLIN, key) || Rewatch(exit.Get(), EPOLLIN, key))
            Ending.emplace(connection.Id, EndingProgram{std::move(exit), pid});
        else
            (void)ReapProcess(exit.Get(), true);  // SIGKILL: not a long wait
    }
    // The exchange is over: so is whatever it left outside the group.
    SweepAdoptees();
}

void EventLoop::ReapEnding(std::uint64_t id) {
    auto const found = Ending.find(id);
    if (found == Ending.end())
        return;
    CallResult const reaped = ReapProcess(found->second.Exit.Get(), false);
    if (!reaped.Ok() || reaped.Value == 1) {
        Ending.erase(found);  // closing the pidfd takes it out of the epoll set
        SweepAdoptees();      // what it leaves is adopted now
    }
}

// Adopts what ended programs have left outside their groups, and ends what
// no running exchange may still need.
void EventLoop::SweepAdoptees() {
    if (!Orphans.Enabled())
        return;
    ProgramIds.clear();
    RunningIds.clear();
    for (Connection const& connection : Table) {
        if (connection.Id != 0 && connection.Child.Pid > 0) {
            ProgramIds.push_back(connection.Child.Pid);
            RunningIds.push_back(connection.Id);
        }
    }
    for (auto const& [id, ending] : Ending)
        ProgramIds.push_back(ending.Pid);
    if (Orphans.Sweep(ProgramIds, RunningIds))
        SweepAt = Clock::now() + AdopteeSweepPause;
    else
        SweepAt.reset();
}

// For a server that stops, after every exchange has ended: ends all it has
// adopted and what they leave in turn, within a limit.
void EventLoop::EndAllAdoptees() {
    Clock::time_point const giveUp = Clock::now() + ReapLimit;
    epoll_event events[EventsPerWait];
    SweepAdoptees();
    while (SweepAt && Clock::now() < giveUp) {
        (void)EpollWait(Epoll.Get(), events, EventsPerWait, static_cast<int>(AdopteeSweepPause.count()));
        SweepAdoptees();
    }
}

// For a server that stops: waits for the killed programs to be gone, so
// that none outlives it, within a limit.
void EventLoop::ReapAllEnding() {
    Forget(ListenerFd);
    Forget(SignalFd);
    Clock::time_point const giveUp = Clock::now() + ReapLimit;
    epoll_event events[EventsPerWait];
    while (!Ending.empty() && Clock::now() < giveUp) {
        auto const wait = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        CallResult const ready = EpollWait(Epoll.Get(), events, EventsPerWait, static_cast<int>(wait));
        if (!ready.Ok())
            return;
        for (long i = 0; i < ready.Value; ++i)
            if (static_cast<Role>(events[i].data.u64 & 3) == Role::ProgramExit)
                ReapEnding(events[i].data.u64 >> 2);
    }
}

// `reply` lies in Buffer, or it is the connection's Reply. Most replies go
// out at once, straight from where they lie; one that the socket cannot
// take yet waits in Reply.
void EventLoop::BeginReplying(Connection& connection, std::span<char const> reply) {
    connection.Current = Stage::Replying;
    UnscheduleDeadline(connection);
    if (SendFrom(connection, reply))
        return;
    if (reply.data() != connection.Reply.Bytes().data() && !connection.Reply.Append(reply))
        return Close(connection);
    AwaitSocket(connection, EPOLLOUT);
}

void EventLoop::SendReply(Connection& connection) {
    if (!SendFrom(connection, connection.Reply.Bytes()))
        AwaitSocket(connection, EPOLLOUT);
}

// Sends what the socket takes of the reply (from ReplySent on); true when
// the exchange is over and the connection closed, false when the socket is
// full.
bool EventLoop::SendFrom(Connection& connection, std::span<char const> reply) {
    int const fd = connection.Socket.Get();
    if (!Options.Stream) {
        // One message, all or nothing; a zero-length reply is a real message.
        CallResult const sent = Send(fd, reply.data(), reply.size());
        if (!sent.Ok() && sent.Error == EAGAIN)
            return false;
        Close(connection);
        return true;
    }
    while (connection.ReplySent < reply.size()) {
        CallResult const sent = Send(fd, reply.data() + connection.ReplySent, reply.size() - connection.ReplySent);
        if (!sent.Ok()) {
            if (sent.Error == EAGAIN)
                return false;
            break;
        }
        connection.ReplySent += static_cast<std::size_t>(sent.Value);
    }
    Close(connection);
    return true;
}

// Starts the current stage's clock, unless it is already running.
void EventLoop::ScheduleDeadline(Connection& connection) {
    if (connection.Scheduled)
        return;
    bool const first = connection.AwaitingFirst;
    Slot& earliest = first ? EarliestFirstMessage : EarliestDeadline;
    Slot& latest = first ? LatestFirstMessage : LatestDeadline;
    connection.Deadline = Clock::now() + (first ? FirstMessageWait : std::chrono::seconds(Options.TimeoutSeconds));
    auto const slot = static_cast<Slot>(connection.Id & SlotMask);
    connection.EarlierDeadline = latest;
    connection.LaterDeadline = NoSlot;
    (latest != NoSlot ? Table[latest].LaterDeadline : earliest) = slot;
    latest = slot;
    connection.Scheduled = true;
}

// A stage is over: the next one has a clock of its own.
void EventLoop::UnscheduleDeadline(Connection& connection) {
    if (!connection.Scheduled)
        return;
    bool const first = connection.AwaitingFirst;
    Slot const earlier = connection.EarlierDeadline;
    Slot const later = connection.LaterDeadline;
    (earlier != NoSlot ? Table[earlier].LaterDeadline : first ? EarliestFirstMessage : EarliestDeadline) = later;
    (later != NoSlot ? Table[later].EarlierDeadline : first ? LatestFirstMessage : LatestDeadline) = earlier;
    connection.EarlierDeadline = NoSlot;
    connection.LaterDeadline = NoSlot;
    connection.Scheduled = false;
}

void EventLoop::ExpireDeadlines() {
    Clock::time_point const now = Clock::now();
    while (EarliestDeadline != NoSlot && Table[EarliestDeadline].Deadline <= now)
        Close(Table[EarliestDeadline]);  // which takes it off the chain
    while (EarliestFirstMessage != NoSlot && Table[EarliestFirstMessage].Deadline <= now)
        Close(Table[EarliestFirstMessage]);
}

int EventLoop::MillisecondsToNextWakeup() const {
    std::optional<Clock::time_point> next = AcceptResumesAt;
    if (SweepAt && (!next || *SweepAt < *next))
        next = SweepAt;
    if (EarliestDeadline != NoSlot && (!next || Table[EarliestDeadline].Deadline < *next))
        next = Table[EarliestDeadline].Deadline;
    if (EarliestFirstMessage != NoSlot && (!next || Table[EarliestFirstMessage].Deadline < *next))
        next = Table[EarliestFirstMessage].Deadline;
    if (!next)
        return -1;
    auto const now = Clock::now();
    if (*next <= now)
        return 0;
    // Rounded up, so that we never wake just before the deadline and sleep again.
    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<long long>(wait, std::numeric_limits<int>::max()));
}

void EventLoop::Close(Connection& connection) {
    EndProgram(connection);
    UnscheduleDeadline(connection);
    if (connection.Guest)
        Shares.Leave(static_cast<Slot>(connection.Id & SlotMask));
    // Closing the descriptors also takes them out of the epoll set: none of
    // them is shared with anyone (children get only the other ends of their
    // pipes, and every descriptor of ours is close-on-exec). Emptying the
    // slot closes them and gives back the memory of its buffers.
    auto const slot = static_cast<Slot>(connection.Id & SlotMask);
    if (connection.MayCarryDescriptors) {
        // Held open elsewhere for a while, it must not wake us meanwhile.
        if (connection.SocketWatched)
            Forget(connection.Socket.Get());
        Release(std::move(connection.Socket), true);
    }
    connection = Connection{};
    FreeSlots.push_back(slot);
    --ConnectionsOpen;
}

}  // namespace tarnek
