#include "server/linux/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/signalfd.h>
#include <sys/socket.h>

#include "server/linux/RequestMessage.h"
#include "server/linux/SystemCall.h"

namespace tarnek {

namespace {

constexpr std::uint64_t ListenerKey = 0;
constexpr std::uint64_t SignalKey = 1;  // connection keys start at 4: ids start at 1

constexpr int EventsPerWait = 64;
constexpr int AcceptsPerWakeup = 256;
constexpr auto AcceptPause = std::chrono::milliseconds(100);
// How long a stopping server waits for the programs it has killed to be
// gone; only one stuck in the kernel takes longer.
constexpr auto ReapLimit = std::chrono::seconds(5);

constexpr std::string_view AcceptAction = "accept";
constexpr std::string_view AcceptSubject = "a connection";
constexpr std::string_view WaitAction = "wait for";
constexpr std::string_view WaitSubject = "events";

bool IsShortOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

EventLoop::EventLoop(ServerOptions const& options, int listener, int signals)
    : Options(options),
      ListenerFd(listener),
      SignalFd(signals),
      OwnUser(EffectiveUserId()),
      Buffer(LargestRequest) {}

std::uint64_t EventLoop::KeyOf(std::uint64_t id, Role role) {
    return (id << 2) | static_cast<std::uint64_t>(role);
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

std::optional<ServerError> EventLoop::Run() {
    CallResult const created = EpollCreate(Epoll);
    if (!created.Ok())
        return UnableTo(WaitAction, WaitSubject, created.Error);
    DescriptorCeiling = DescriptorLimit();
    DescriptorsAtStart = OpenDescriptorCount(DescriptorCeiling);
    CallResult outcome = EpollControl(Epoll.Get(), EPOLL_CTL_ADD, ListenerFd, EPOLLIN, ListenerKey);
    if (outcome.Ok())
        outcome = EpollControl(Epoll.Get(), EPOLL_CTL_ADD, SignalFd, EPOLLIN, SignalKey);
    if (!outcome.Ok())
        return UnableTo(WaitAction, WaitSubject, outcome.Error);

    epoll_event events[EventsPerWait];
    while (!Stopping) {
        CallResult const ready = EpollWait(Epoll.Get(), events, EventsPerWait, MillisecondsToNextWakeup());
        if (!ready.Ok())
            return UnableTo(WaitAction, WaitSubject, ready.Error);
        for (long i = 0; i < ready.Value; ++i)
            Dispatch(events[i].data.u64, events[i].events);
        ExpireDeadlines();
        ResumeAcceptingWhenDue();
    }
    while (!Connections.empty())
        Close(Connections.begin()->second);
    ReapAllEnding();
    return std::nullopt;
}

void EventLoop::Dispatch(std::uint64_t key, std::uint32_t events) {
    if (key == ListenerKey)
        return AcceptClients();
    if (key == SignalKey)
        return ReadSignals();
    // An earlier event of the same batch may have closed the connection;
    // ids are never reused, so a stale key simply finds nothing.
    auto const found = Connections.find(key >> 2);
    if (found == Connections.end()) {
        if (static_cast<Role>(key & 3) == Role::ProgramExit)
            ReapEnding(key >> 2);
        return;
    }
    Connection& connection = found->second;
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
    signalfd_siginfo info{};
    for (;;) {
        CallResult const got = Read(SignalFd, &info, sizeof info);
        if (!got.Ok() || static_cast<std::size_t>(got.Value) != sizeof info)
            break;
        Stopping = true;  // every signal read here is one that stops us
    }
}

void EventLoop::AcceptClients() {
    for (int i = 0; i < AcceptsPerWakeup; ++i) {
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
            return;
        }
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
    if (Connections.empty() && Ending.empty())
        return true;
    long held = DescriptorsAtStart + static_cast<long>(Ending.size());
    for (auto const& [id, connection] : Connections) {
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
    ucred peer{};
    if (!PeerCredentials(socket.Get(), peer).Ok())
        return;
    if (!Options.AnyUser && peer.uid != OwnUser)
        return;  // not ours to serve: closed without a word
    // Clients send their request as soon as they are connected, so it is
    // usually queued already: the connection is served right here, and
    // enters the table only if some stage has to wait.
    Connection connection;
    connection.Id = NextId++;
    connection.Socket = std::move(socket);
    Receive(connection);
    if (connection.Socket.IsOpen())
        Connections.emplace(connection.Id, std::move(connection));
}

void EventLoop::Receive(Connection& connection) {
    if (Options.Stream)
        return ReceiveStream(connection);
    std::size_t size = 0;
    switch (ReceiveRequestMessage(connection.Socket.Get(), Buffer, size)) {
    case MessageOutcome::NotYet: return AwaitSocket(connection, EPOLLIN);
    case MessageOutcome::Ended:
    case MessageOutcome::Truncated:
    case MessageOutcome::Failed: return Close(connection);
    case MessageOutcome::Received: break;
    }
    connection.Request.assign(Buffer.data(), size);
    RequestComplete(connection);
}

void EventLoop::ReceiveStream(Connection& connection) {
    for (;;) {
        CallResult const got = Read(connection.Socket.Get(), Buffer.data(), Buffer.size());
        if (!got.Ok()) {
            if (got.Error == EAGAIN)
                return AwaitSocket(connection, EPOLLIN);
            return Close(connection);
        }
        if (got.Value == 0)
            return RequestComplete(connection);
        auto const size = static_cast<std::size_t>(got.Value);
        if (size > LargestRequest - connection.Request.size())
            return Close(connection);  // larger than any request we accept
        connection.Request.append(Buffer.data(), size);
    }
}

void EventLoop::RequestComplete(Connection& connection) {
    if (!Options.Program.empty())
        return BeginRunning(connection);
    connection.Reply = std::move(connection.Request);
    connection.Request.clear();
    BeginReplying(connection);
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
    if (connection.Request.empty())
        connection.Child.Input.Reset();  // an empty request: the program reads end-of-file at once
    else
        watched = watched && Watch(connection.Child.Input.Get(), EPOLLOUT, KeyOf(id, Role::ProgramInput));
    if (!watched)
        return Close(connection);
}

void EventLoop::FeedProgram(Connection& connection) {
    while (connection.RequestFed < connection.Request.size()) {
        CallResult const put = Write(connection.Child.Input.Get(), connection.Request.data() + connection.RequestFed,
                                    connection.Request.size() - connection.RequestFed);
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
    std::string().swap(connection.Request);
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
        if (size > LargestProgramOutput - connection.Reply.size())
            return Close(connection);  // over the cap: no reply at all, never a cut one
        connection.Reply.append(Buffer.data(), size);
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
    BeginReplying(connection);
}

// Ends the program's whole process group, then reaps the program: at once
// if it had ended, or once its pidfd says that the SIGKILL has done its work.
void EventLoop::EndProgram(Connection& connection) {
    if (connection.Child.Pid <= 0)
        return;
    EndProgramGroup(connection.Child.Pid);
    connection.Child.Pid = -1;
    UniqueFd exit = std::move(connection.Child.Exit);
    CallResult const reaped = ReapProcess(exit.Get(), false);
    if (!reaped.Ok() || reaped.Value == 1)
        return;
    // Still on its way out. Its pidfd may already be watched under this key.
    std::uint64_t const key = KeyOf(connection.Id, Role::ProgramExit);
    if (!Watch(exit.Get(), EPOLLIN, key) && !Rewatch(exit.Get(), EPOLLIN, key)) {
        (void)ReapProcess(exit.Get(), true);  // SIGKILL: not a long wait
        return;
    }
    Ending.emplace(connection.Id, std::move(exit));
}

void EventLoop::ReapEnding(std::uint64_t id) {
    auto const found = Ending.find(id);
    if (found == Ending.end())
        return;
    CallResult const reaped = ReapProcess(found->second.Get(), false);
    if (!reaped.Ok() || reaped.Value == 1)
        Ending.erase(found);  // closing the pidfd takes it out of the epoll set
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

void EventLoop::BeginReplying(Connection& connection) {
    connection.Current = Stage::Replying;
    UnscheduleDeadline(connection);
    SendReply(connection);
}

void EventLoop::SendReply(Connection& connection) {
    int const fd = connection.Socket.Get();
    std::string const& reply = connection.Reply;
    if (!Options.Stream) {
        // One message, all or nothing; a zero-length reply is a real message.
        CallResult const sent = Send(fd, reply.data(), reply.size());
        if (!sent.Ok() && sent.Error == EAGAIN)
            return AwaitSocket(connection, EPOLLOUT);
        return Close(connection);
    }
    while (connection.ReplySent < reply.size()) {
        CallResult const sent = Send(fd, reply.data() + connection.ReplySent, reply.size() - connection.ReplySent);
        if (!sent.Ok()) {
            if (sent.Error == EAGAIN)
                return AwaitSocket(connection, EPOLLOUT);
            return Close(connection);
        }
        connection.ReplySent += static_cast<std::size_t>(sent.Value);
    }
    Close(connection);
}

// Starts the current stage's clock, unless it is already running.
void EventLoop::ScheduleDeadline(Connection& connection) {
    if (connection.Scheduled)
        return;
    connection.Deadline = Clock::now() + std::chrono::seconds(Options.TimeoutSeconds);
    Deadlines.emplace(connection.Deadline, connection.Id);
    connection.Scheduled = true;
}

// A stage is over: the next one has a clock of its own.
void EventLoop::UnscheduleDeadline(Connection& connection) {
    if (!connection.Scheduled)
        return;
    Deadlines.erase({connection.Deadline, connection.Id});
    connection.Scheduled = false;
}

void EventLoop::ExpireDeadlines() {
    Clock::time_point const now = Clock::now();
    while (!Deadlines.empty() && Deadlines.begin()->first <= now) {
        std::uint64_t const id = Deadlines.begin()->second;
        auto const found = Connections.find(id);
        if (found == Connections.end()) {
            Deadlines.erase(Deadlines.begin());
            continue;
        }
        Close(found->second);
    }
}

int EventLoop::MillisecondsToNextWakeup() const {
    std::optional<Clock::time_point> next = AcceptResumesAt;
    if (!Deadlines.empty() && (!next || Deadlines.begin()->first < *next))
        next = Deadlines.begin()->first;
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
    // Closing the descriptors also takes them out of the epoll set: none of
    // them is shared with anyone (children get only the other ends of their
    // pipes, and every descriptor of ours is close-on-exec).
    connection.Socket.Reset();  // for a connection still being admitted: it is over
    Connections.erase(connection.Id);
}

}  // namespace tarnek
