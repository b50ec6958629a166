#include "server/posix/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <sys/socket.h>

#include "platform/posix/PassedDescriptors.h"
#include "server/posix/RequestMessage.h"
#include "platform/posix/calls/Calls.h"
#include "server/posix/PeerUser.h"
#include "server/posix/StopSignals.h"

namespace tarnek {

namespace {

constexpr int EventsPerWait = 64;
// How long a stopping server waits for the programs it has killed to be
// gone; only one stuck in the kernel takes longer.
constexpr auto ReapLimit = std::chrono::seconds(5);
// How soon adopted processes that were ended are looked at again.
constexpr auto AdopteeSweepPause = std::chrono::milliseconds(10);

constexpr std::string_view AcceptAction = "accept";
constexpr std::string_view AcceptSubject = "a connection";
constexpr std::string_view WaitAction = "wait for";
constexpr std::string_view WaitSubject = "events";

}  // namespace

EventLoop::EventLoop(ServerOptions const& options, int listener, int signals, DescriptorPassing passing)
    : Options(options),
      ListenerFd(listener),
      SignalFd(signals),
      OwnUser(EffectiveUserId()),
      Passing(passing),
      Refusals(options.PipeName),
      Failures(options.PipeName, options.Program.empty() ? std::string_view() : options.Program.front(),
               options.TimeoutSeconds),
      FirstMessageWait(std::chrono::seconds(std::min(options.TimeoutSeconds, FirstMessageSeconds))),
      Programs(Poll),
      Buffer(LargestRequest + 1) {}  // one byte more than a request may have, to see one that is larger

// Sets what the connection's socket is watched for, adding it to the
// poller's set the first time.
bool EventLoop::WatchSocket(Connection& connection, std::uint32_t events) {
    if (connection.SocketWatched && connection.SocketEvents == events)
        return true;
    std::uint64_t const key = KeyOf(connection.Id, Role::Socket);
    int const fd = connection.Socket.Get();
    CallResult const watched = connection.SocketWatched ? Poll.Change(fd, events, key) : Poll.Add(fd, events, key);
    if (!watched.Ok())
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
    CallResult outcome = Poll.Open();
    if (!outcome.Ok())
        return UnableTo(WaitAction, WaitSubject, outcome.Error);
    long const ceiling = DescriptorLimit();
    bool const programs = !Options.Program.empty();
    if (programs) {
        Adopted.Enable();
        outcome = Programs.Open();
    }
    if (outcome.Ok())
        outcome = Poll.Add(ListenerFd, Readable, ListenerKey);
    if (outcome.Ok() && OwnerListenerFd >= 0)
        outcome = Poll.Add(OwnerListenerFd, Readable, OwnerListenerKey);
    if (outcome.Ok())
        outcome = Poll.Add(SignalFd, Readable, SignalKey);
    if (!outcome.Ok())
        return UnableTo(WaitAction, WaitSubject, outcome.Error);
    // Counted last, so that every descriptor the loop keeps is in it.
    Accepting.SetLimits(ceiling, OpenDescriptorCount(ceiling), programs, Options.MaxPerUser);
    return std::nullopt;
}

std::optional<ServerError> EventLoop::Run() {
    PollEvent events[EventsPerWait];
    while (!Stopping) {
        CallResult const ready = Poll.Wait(events, MillisecondsToNextWakeup());
        if (!ready.Ok())
            return UnableTo(WaitAction, WaitSubject, ready.Error);
        for (long i = 0; i < ready.Value; ++i)
            Dispatch(events[i]);
        ExpireDeadlines();
        HandOverWhenDue();
        if (SweepAt && Clock::now() >= *SweepAt)
            SweepAdoptees();
        ResumeAcceptingWhenDue();
        if (Connections.Grown()) {
            Connections.ReleaseIdle();
            Deadlines.ReleaseIdle();
            FirstMessages.ReleaseIdle();
            Accepting.ReleaseIdle();
        }
    }
    Connections.ForEachOpen([this](Connection& connection) { Close(connection); });
    ReapAllEnding();
    EndAllAdoptees();
    Refusals.Flush();
    Failures.Flush();
    return std::nullopt;
}

void EventLoop::Dispatch(PollEvent event) {
    if (event.Key == ListenerKey)
        return AcceptClients(ListenerFd);
    if (event.Key == OwnerListenerKey)
        return AcceptClients(OwnerListenerFd);
    if (event.Key == SignalKey)
        return ReadSignals();
    if (event.Key == ChildrenEndedKey)
        return ChildrenEnded();
    // An earlier event of the same batch may have closed the connection,
    // and its slot may even hold a new one: the id tells them apart.
    Role const role = RoleOfKey(event.Key);
    Connection* const found = Connections.Find(IdOfKey(event.Key));
    if (found == nullptr) {
        if (role == Role::ProgramExit)
            ReapEnding(IdOfKey(event.Key));
        return;
    }
    Connection& connection = *found;
    switch (role) {
    case Role::Socket:
        // A client gone after its last reply: the close needs no read (the
        // one-exchange client's way, at every exchange).
        if (connection.Current == Stage::Receiving && connection.Answered && (event.Events & HungUp) != 0)
            return Close(connection);
        if (connection.Current == Stage::Receiving)
            return Receive(connection);
        if (connection.Current == Stage::Replying)
            return SendReply(connection);
        // Running: the socket is watched only for hang-up; a client that has
        // gone no longer needs its program.
        if ((event.Events & (HungUp | Failed)) != 0)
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

// Accepts from `listener` what the policy lets this wakeup accept
// (AcceptPolicy.h); a pause or a wait for room holds every listener.
void EventLoop::AcceptClients(int listener) {
    int const most = Accepting.Batch();
    for (int i = 0; i < most; ++i) {
        Accepting.SetClosing(HeldForClosing());
        if (!Options.Program.empty() && !Accepting.RoomForAnotherProgram()) {
            // The connection waits in the listen queue, where it loses nothing.
            if (WatchListeners(0))
                Accepting.WaitForRoom();
            return;
        }
        UniqueFd connection;
        CallResult const accepted = Accept(listener, connection);
        if (accepted.Ok()) {
            Admit(std::move(connection), listener == OwnerListenerFd || MainOwnersOnly);
            continue;
        }
        if (accepted.Error == EAGAIN)
            return Accepting.QueueEmpty(i);
        if (Accepting.Failed(accepted.Error)) {
            // What waits to be closed elsewhere may be what we are short of.
            if (HeldForClosing() > 0 && HandOverHeld())
                continue;
            if (Accepting.ReportShortage())
                Report(UnableTo(AcceptAction, AcceptSubject, accepted.Error));
            if (WatchListeners(0))
                Accepting.Pause(Clock::now());
        }
        return;
    }
    Accepting.BatchTaken();
}

// Hands what waits to be closed to a helper process (CloseElsewhere.h) once the
// pause between hand-overs is out. Under a child subreaper the helper comes
// back to us as an adopted process, reaped by the sweep.
void EventLoop::HandOverWhenDue() {
    std::optional<Clock::time_point> const due = HandOverDue();
    if (due && Clock::now() >= *due && HandOverHeld() && Adopted.Enabled())
        SweepAdoptees();
    Accepting.SetClosing(HeldForClosing());
}

void EventLoop::ResumeAcceptingWhenDue() {
    if (Accepting.Resume(Clock::now()))
        (void)WatchListeners(Readable);
}

bool EventLoop::WatchListeners(std::uint32_t events) {
    bool const watched = Poll.Change(ListenerFd, events, ListenerKey).Ok();
    return (OwnerListenerFd < 0 || Poll.Change(OwnerListenerFd, events, OwnerListenerKey).Ok()) && watched;
}

// `ownersOnly`: from a listener that only the server's own user can reach.
void EventLoop::Admit(UniqueFd socket, bool ownersOnly) {
    // Served or not by the peer's effective user id as it was when it
    // connected. The credentials that come with each message (SO_PASSCRED,
    // inherited from the listener) are no substitute: they carry the
    // sender's real user id by default, or any of its own ids it picks, as
    // of sending; they are there to tell an empty request from a hang-up.
    // Where users cannot be told apart, PeerUser.h says who counts as whom.
    bool const mayCarry = MayCarryDescriptors(socket.Get());
    PeerUser peer;
    if (!IdentifyPeer(socket.Get(), OwnUser, Options.AnyUser && !ownersOnly, peer).Ok())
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
        UserShares::Verdict const verdict = Accepting.Arrive(peer.User);
        if (verdict.Shed != NoSlot)
            Close(Connections.At(verdict.Shed));
        if (!verdict.Admit)
            return Release(std::move(socket), mayCarry);
    }
    // Clients send their request as soon as they are connected, so it is
    // usually queued already: the connection is served right here, and
    // waits in the poller's set only if some stage has to wait.
    Connection& connection = Connections.Open();
    Accepting.Opened();
    connection.Socket = std::move(socket);
    connection.MayCarryDescriptors = mayCarry;
    if (guest) {
        connection.Guest = true;
        connection.AwaitingFirst = true;
        Accepting.Join(ConnectionTable::SlotOf(connection.Id), peer.User);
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
    case MessageOutcome::NotYet: return AwaitSocket(connection, Readable);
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
            return AwaitSocket(connection, Readable);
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
    connection.Answered = false;
    if (connection.AwaitingFirst)
        Heard(connection);  // an empty request, too, is a first message
    if (connection.Guest)
        Accepting.Heard(ConnectionTable::SlotOf(connection.Id));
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

void EventLoop::SetStage(Connection& connection, Stage stage) {
    Accepting.Moved(connection.Current, stage);
    connection.Current = stage;
}

void EventLoop::BeginRunning(Connection& connection) {
    SetStage(connection, Stage::Running);
    UnscheduleDeadline(connection);
    std::optional<ServerError> failure;
    switch (Programs.Begin(Options.Program, connection.Id, !connection.Request.Empty(), connection.Child, failure)) {
    case ProgramStage::Start::Running: break;
    case ProgramStage::Start::Failed:
        Report(*failure);
        return Close(connection);
    case ProgramStage::Start::Unwatched: return Close(connection);
    }
    ScheduleDeadline(connection);  // a program always takes more than this turn
    if (!WatchSocket(connection, 0))
        return Close(connection);
}

void EventLoop::FeedProgram(Connection& connection) {
    if (Programs.Feed(connection.Child, connection.Request.Bytes(), connection.RequestFed) ==
        ProgramStage::Progress::Done)
        StopFeeding(connection);
}

void EventLoop::StopFeeding(Connection& connection) {
    Programs.StopFeeding(connection.Child);
    connection.Request.Release();
}

void EventLoop::CollectOutput(Connection& connection) {
    switch (Programs.Collect(connection.Child, Buffer, connection.Reply, LargestProgramOutput)) {
    case ProgramStage::Progress::Waiting: return;
    case ProgramStage::Progress::TooLong:
        Failures.Failed(ExchangeFailureReport::Failure::OutputTooLong, Clock::now());
        return Close(connection);
    case ProgramStage::Progress::Failed: return Close(connection);
    case ProgramStage::Progress::Done: break;
    }
    connection.OutputEnded = true;
    FinishRunning(connection);
}

// The program has ended; it stays a zombie, keeping its process group's id
// from being reused, until EndProgram has ended the rest of the group.
void EventLoop::ProgramEnded(Connection& connection) {
    bool succeeded = false;
    switch (Programs.Ended(connection.Child, succeeded)) {
    case ProgramStage::Progress::Waiting: return;
    case ProgramStage::Progress::TooLong:
    case ProgramStage::Progress::Failed: return Close(connection);
    case ProgramStage::Progress::Done: break;
    }
    connection.ChildEnded = true;
    connection.ChildSucceeded = succeeded;
    FinishRunning(connection);
}

// Where programs' ends come as one notice for all (SIGCHLD): any of them,
// running or ending, may have ended.
void EventLoop::ChildrenEnded() {
    Programs.TakeNotices();
    Connections.ForEachOpen([this](Connection& connection) {
        if (connection.Current == Stage::Running && connection.Child.Pid > 0 && !connection.ChildEnded)
            ProgramEnded(connection);
    });
    if (Programs.ReapAll()) {
        Accepting.SetEnding(Programs.Ending());
        SweepAdoptees();  // what they leave is adopted now
    }
}

void EventLoop::FinishRunning(Connection& connection) {
    if (!connection.ChildEnded || !connection.OutputEnded)
        return;
    StopFeeding(connection);
    // Whatever the program left running ends with its part of the exchange.
    EndProgram(connection);
    if (!connection.ChildSucceeded) {
        Failures.Failed(ExchangeFailureReport::Failure::ProgramFailed, Clock::now());
        return Close(connection);
    }
    BeginReplying(connection, connection.Reply.Bytes());
}

// Ends the program's whole process group, then reaps the program: at once
// if it had ended, or once its end is seen.
void EventLoop::EndProgram(Connection& connection) {
    if (connection.Child.Pid <= 0)
        return;
    Programs.End(connection.Id, connection.Child);
    Accepting.SetEnding(Programs.Ending());
    // The exchange is over: so is whatever it left outside the group.
    SweepAdoptees();
}

void EventLoop::ReapEnding(std::uint64_t id) {
    if (!Programs.Reap(id))
        return;
    Accepting.SetEnding(Programs.Ending());
    SweepAdoptees();  // what it leaves is adopted now
}

// Adopts what ended programs have left outside their groups, and ends what
// no running exchange may still need.
void EventLoop::SweepAdoptees() {
    if (!Adopted.Enabled())
        return;
    ProgramIds.clear();
    RunningIds.clear();
    Connections.ForEachOpen([this](Connection const& connection) {
        if (connection.Child.Pid > 0) {
            ProgramIds.push_back(connection.Child.Pid);
            RunningIds.push_back(connection.Id);
        }
    });
    Programs.AppendEnding(ProgramIds);
    if (Adopted.Sweep(ProgramIds, RunningIds))
        SweepAt = Clock::now() + AdopteeSweepPause;
    else
        SweepAt.reset();
}

// For a server that stops, after every exchange has ended: ends all it has
// adopted and what they leave in turn, within a limit.
void EventLoop::EndAllAdoptees() {
    Clock::time_point const giveUp = Clock::now() + ReapLimit;
    PollEvent events[EventsPerWait];
    SweepAdoptees();
    while (SweepAt && Clock::now() < giveUp) {
        (void)Poll.Wait(events, static_cast<int>(AdopteeSweepPause.count()));
        Programs.TakeNotices();
        SweepAdoptees();
    }
}

// For a server that stops: waits for the killed programs to be gone, so
// that none outlives it, within a limit.
void EventLoop::ReapAllEnding() {
    Poll.Remove(ListenerFd);
    if (OwnerListenerFd >= 0)
        Poll.Remove(OwnerListenerFd);
    Poll.Remove(SignalFd);
    Clock::time_point const giveUp = Clock::now() + ReapLimit;
    PollEvent events[EventsPerWait];
    while (Programs.Ending() != 0 && Clock::now() < giveUp) {
        auto const wait = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        CallResult const ready = Poll.Wait(events, static_cast<int>(wait));
        if (!ready.Ok())
            return;
        for (long i = 0; i < ready.Value; ++i) {
            std::uint64_t const key = events[i].Key;
            if (key == ChildrenEndedKey) {
                Programs.TakeNotices();
                (void)Programs.ReapAll();
            } else if (key > ChildrenEndedKey && RoleOfKey(key) == Role::ProgramExit) {
                (void)Programs.Reap(IdOfKey(key));
            }
        }
    }
}

// `reply` lies in Buffer, or it is the connection's Reply. Most replies go
// out at once, straight from where they lie; one that the socket cannot
// take yet waits in Reply.
void EventLoop::BeginReplying(Connection& connection, std::span<char const> reply) {
    SetStage(connection, Stage::Replying);
    UnscheduleDeadline(connection);
    if (SendFrom(connection, reply))
        return;
    if (reply.data() != connection.Reply.Bytes().data() && !connection.Reply.Append(reply))
        return Close(connection);
    AwaitSocket(connection, Writable);
}

void EventLoop::SendReply(Connection& connection) {
    if (!SendFrom(connection, connection.Reply.Bytes()))
        AwaitSocket(connection, Writable);
}

// Sends what the socket takes of the reply (from ReplySent on); true when
// the exchange is over (a stream's connection closed, a packet connection
// waiting for its next request), false when the socket is full.
bool EventLoop::SendFrom(Connection& connection, std::span<char const> reply) {
    int const fd = connection.Socket.Get();
    if (!Options.Stream) {
        // One message, all or nothing; a zero-length reply is a real message.
        CallResult const sent = Send(fd, reply.data(), reply.size());
        if (!sent.Ok() && sent.Error == EAGAIN)
            return false;
        if (!sent.Ok())
            Close(connection);
        else
            AwaitNextRequest(connection);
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
    if (connection.Waiting != Connection::Wait::None)
        return;
    Slot const slot = ConnectionTable::SlotOf(connection.Id);
    if (connection.AwaitingFirst) {
        FirstMessages.Add(slot, Clock::now() + FirstMessageWait);
        connection.Waiting = Connection::Wait::FirstMessage;
    } else {
        Deadlines.Add(slot, Clock::now() + std::chrono::seconds(Options.TimeoutSeconds));
        connection.Waiting = Connection::Wait::Stage;
    }
}

// A stage is over: the next one has a clock of its own.
void EventLoop::UnscheduleDeadline(Connection& connection) {
    if (connection.Waiting == Connection::Wait::None)
        return;
    DeadlineList& list = connection.Waiting == Connection::Wait::FirstMessage ? FirstMessages : Deadlines;
    list.Remove(ConnectionTable::SlotOf(connection.Id));
    connection.Waiting = Connection::Wait::None;
}

void EventLoop::ExpireDeadlines() {
    Clock::time_point const now = Clock::now();
    for (DeadlineList* list : {&Deadlines, &FirstMessages})
        while (list->Earliest() != NoSlot && list->DeadlineOf(list->Earliest()) <= now) {
            Connection& late = Connections.At(list->Earliest());
            if (late.Current == Stage::Running)
                Failures.Failed(ExchangeFailureReport::Failure::TimedOut, now);
            Close(late);  // which takes it off the list
        }
}

int EventLoop::MillisecondsToNextWakeup() const {
    std::optional<Clock::time_point> next = Accepting.ResumesWhen();
    for (std::optional<Clock::time_point> const other :
         {SweepAt, HandOverDue(), Deadlines.EarliestDeadline(), FirstMessages.EarliestDeadline()})
        if (other && (!next || *other < *next))
            next = other;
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
        Accepting.Leave(ConnectionTable::SlotOf(connection.Id));
    Accepting.Closed(connection.Current);
    if (connection.SocketWatched) {
        if (connection.MayCarryDescriptors)
            Poll.Remove(connection.Socket.Get());  // held open elsewhere for a while, it must not wake us
        else
            Poll.Closing(connection.Socket.Get());
    }
    if (connection.MayCarryDescriptors)
        Release(std::move(connection.Socket), true);
    // Emptying the slot closes its descriptors and gives back the memory of
    // its buffers.
    Connections.Free(connection);
}

}  // namespace tarnek
