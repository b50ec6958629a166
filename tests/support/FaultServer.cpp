/*
 * Forks a server process that answers connections on a Unix sequenced-packet address with a
 * scripted rotation of behaviours, and gives the test plain client calls to use against such an
 * address. The test writes one-byte commands to one pipe. The server sends records back on
 * another, and the test's side parses them into a list of seen requests and acknowledged counts.
 * Set-up passes to the server through static state that the fork copies, so afterwards the two
 * processes share nothing but the pipes. The last function combines this with a real client
 * process, leaving it blocked on its input with a transcript not yet written out.
 */
#include "tests/support/FaultServer.h"

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {

namespace {

using Clock = std::chrono::steady_clock;

// Control codes, test to server. Each is answered by an acknowledgement.
constexpr char ToAccepting = 'A';
constexpr char ToBoundNotListening = 'R';
constexpr char ToQueueFull = 'F';
// Asks the server to deal with the connections already queued before it acknowledges; the other
// three codes change how the address is served.
constexpr char SettleCode = 'S';

// Report records, server to test:
//   'Q' length(4 bytes) request   a connection and the request read from it
//   'U'                           a connection closed with its request unread
//   'K' count(8 bytes)            acknowledgement; connections accepted so far
//   'X'                           the address could not be served
constexpr char RequestRecord = 'Q';
constexpr char UnreadRecord = 'U';
constexpr char AckRecord = 'K';
constexpr char FailureRecord = 'X';

// The largest message either way; a request read is at most this long too.
constexpr std::size_t LargestMessage = 70000;
// How long the server waits for one request, and how long it holds a
// connection, before it gives up on the test that started it.
constexpr int RequestWaitMilliseconds = 10000;
constexpr int HoldMilliseconds = 60000;
constexpr std::size_t LongestRotation = 64;

// Everything the forked server touches, set before the fork. Static, so that
// the server process allocates nothing.
struct ServerState {
    PipeAddress Address;
    std::array<Behaviour, LongestRotation> Rotation;
    std::size_t RotationLength;
    bool Report;
    int Control;
    int Reports;
    int Listener;
    // Our own client connection that occupies the queue in the QueueFull state; -1 otherwise.
    int Filler;
    // Holds the initial state before the fork; later it decides whether the server polls the
    // listener and whether a settle command accepts anything.
    Listening Current;
    std::uint64_t Accepted;
};

// After the fork each process has its own copy. Changes the server makes, such as to Accepted,
// reach the test only through records.
constinit ServerState State{};
constinit std::array<char, LargestMessage> Message{};
constinit std::array<char, LargestMessage> LongReply{};
// Room for the largest record: one byte of kind, four of length and a full request, 70005 bytes in
// all.
constinit std::array<char, 1 + 4 + LargestMessage> Record{};

// ---- The server process: system calls only.

void WriteRecord(std::size_t size) {
    if (WriteAll(State.Reports, std::string_view(Record.data(), size)).Failed())
        ::_exit(3);  // the test is gone
}

// The count is copied in the machine's own byte order, which suits a reader that is the same
// program on the same machine. The record is 1 + 8 = 9 bytes.
void WriteAck() {
    Record[0] = AckRecord;
    std::memcpy(&Record[1], &State.Accepted, sizeof State.Accepted);
    WriteRecord(1 + sizeof State.Accepted);
}

// Takes the request from Message, so it must run before anything else is read into that buffer. A
// size of 0 still produces a record, with an empty request in it.
void ReportRequest(std::size_t size) {
    if (!State.Report)
        return;
    auto const length = static_cast<std::uint32_t>(size);
    Record[0] = RequestRecord;
    std::memcpy(&Record[1], &length, sizeof length);
    std::memcpy(&Record[5], Message.data(), size);
    WriteRecord(5 + size);
}

void ReportUnread() {
    if (!State.Report)
        return;
    Record[0] = UnreadRecord;
    WriteRecord(1);
}

// True also when the peer has hung up, because poll counts that as an event. Callers must
// therefore expect a following recv to yield nothing.
bool WaitReadable(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    return Call("poll", [&] { return ::poll(&watched, 1, milliseconds); }).Value > 0;
}

// Resets the caller's variable to -1, so a second call on the same descriptor does nothing and
// cannot close a number that has since been reused.
void CloseQuietly(int& fd) {
    if (fd >= 0)
        CloseDescriptor(fd);
    fd = -1;
}

// Serves the address as `listening` asks, replacing whatever served it.
bool Enter(Listening listening) {
    // The old sockets go first: an abstract name stays taken while the socket bound to it is open,
    // and the bind below would fail. Accepted is left alone, so the rotation carries on across a
    // switch.
    CloseQuietly(State.Filler);
    CloseQuietly(State.Listener);
    State.Current = listening;
    auto const* address = reinterpret_cast<sockaddr const*>(&State.Address.Address);
    UniqueFd listener;
    (void)Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, listener);
    // The descriptor must outlive this function, so it moves from the local owner into State. It
    // is non-blocking so that AcceptOne fails when the queue is empty instead of stopping the
    // server.
    State.Listener = listener.Release();
    if (State.Listener < 0 || BindTo(State.Listener, address, State.Address.Length).Failed())
        return false;
    switch (listening) {
    case Listening::Accepting: return Listen(State.Listener, SOMAXCONN).Ok();
    // Without a listen call, a connect to the bound name is refused.
    case Listening::BoundNotListening: return true;
    case Listening::QueueFull:
        // With a backlog of 0 one waiting connection fills the queue; this
        // one is ours and is never accepted.
        if (Listen(State.Listener, 0).Failed())
            return false;
        UniqueFd filler;
        (void)Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, filler);
        // A connect on a Unix socket completes once the connection is queued, so this returns
        // although nobody accepts it. The descriptor is kept in State because closing it would
        // give up the hold on the queue.
        State.Filler = filler.Release();
        return State.Filler >= 0 && ConnectTo(State.Filler, address, State.Address.Length).Ok();
    }
    return false;
}

// One recv takes one whole message, since the socket keeps message boundaries; bytes beyond the
// buffer are dropped. The result is 0 alike for an empty message, a closed connection, an error
// and a wait that ran out.
std::size_t ReadRequest(int connection) {
    if (!WaitReadable(connection, RequestWaitMilliseconds))
        return 0;
    ssize_t const got = ::recv(connection, Message.data(), Message.size(), 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void Treat(int connection, Behaviour behaviour) {
    switch (behaviour) {
    case Behaviour::Echo: {
        std::size_t const size = ReadRequest(connection);
        // Reported before the reply is sent, so by the time a client holds its answer the record
        // is already in the pipe to the test.
        ReportRequest(size);
        (void)::send(connection, Message.data(), size, MSG_NOSIGNAL);
        return;
    }
    case Behaviour::CloseWithoutReply: ReportRequest(ReadRequest(connection)); return;
    case Behaviour::ResetUnread:
        // Closing while the request waits unread is what resets the peer.
        (void)WaitReadable(connection, RequestWaitMilliseconds);
        // Sent whether or not a request arrived within the wait. The close itself happens in
        // AcceptOne, after this returns.
        ReportUnread();
        return;
    case Behaviour::Reply256:
    case Behaviour::Reply70000: {
        ReportRequest(ReadRequest(connection));
        // Both sizes must stay within LongReply, which holds exactly 70000 bytes.
        std::size_t const size = behaviour == Behaviour::Reply256 ? 256 : 70000;
        (void)::send(connection, LongReply.data(), size, MSG_NOSIGNAL);
        return;
    }
    case Behaviour::Hold:
        // The connection stays open while the server waits on the control pipe rather than on the
        // client. A command byte, the test closing its end or the time limit then ends the whole
        // process, so a command sent during a hold gets no acknowledgement.
        ReportRequest(ReadRequest(connection));
        (void)WaitReadable(State.Control, HoldMilliseconds);
        ::_exit(0);
    }
}

// Accepts and treats one connection; false when none is waiting.
bool AcceptOne() {
    UniqueFd accepted;
    if (Accept(State.Listener, accepted, SOCK_CLOEXEC).Failed())
        return false;
    int connection = accepted.Release();
    // Uses the count before it is raised: with a rotation of 3, the fifth connection finds
    // Accepted at 4, and 4 % 3 = 1 picks the second behaviour.
    Behaviour const behaviour = State.Rotation[State.Accepted % State.RotationLength];
    ++State.Accepted;
    Treat(connection, behaviour);
    CloseQuietly(connection);
    return true;
}

// Closes the gaps around the two descriptors and leaves 0, 1 and 2 alone. For 9 and 6 it closes 3
// to 5, 7 to 8, and 10 upwards. The two conditions skip empty gaps, for which the range would run
// backwards.
void KeepOnly(int first, int second) {
    int const low = std::min(first, second);
    int const high = std::max(first, second);
    if (low > 3)
        ::close_range(3, static_cast<unsigned>(low - 1), 0);
    if (high > low + 1)
        ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    ::close_range(static_cast<unsigned>(high + 1), UINT_MAX, 0);
}

[[noreturn]] void Serve() {
    // Only the two pipes to the test stay open: holding a copy of another
    // child's pipe would keep that child from ever seeing its end.
    KeepOnly(State.Control, State.Reports);
    // With SIGPIPE ignored, writing a report after the test has gone returns an error, and
    // WriteRecord can leave with its own exit code instead of dying by the signal.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    if (!Enter(State.Current)) {
        Record[0] = FailureRecord;
        WriteRecord(1);
        ::_exit(1);
    }
    // The constructor waits for this first acknowledgement; it goes out only once the address is
    // being served.
    WriteAck();
    for (;;) {
        // poll skips an entry whose descriptor is negative, so outside the Accepting state the
        // listener is not watched.
        std::array<pollfd, 2> watched{pollfd{State.Control, POLLIN, 0},
                                      pollfd{State.Current == Listening::Accepting ? State.Listener : -1, POLLIN, 0}};
        if (Call("poll", [&] { return ::poll(watched.data(), watched.size(), -1); }).Failed())
            ::_exit(4);
        if (watched[0].revents != 0) {
            char code = 0;
            if (::read(State.Control, &code, 1) != 1)
                ::_exit(0);  // the test has closed its end
            bool done = true;
            switch (code) {
            case ToAccepting: done = Enter(Listening::Accepting); break;
            case ToBoundNotListening: done = Enter(Listening::BoundNotListening); break;
            case ToQueueFull: done = Enter(Listening::QueueFull); break;
            case SettleCode:
                // Drains the queue one connection at a time, and the records of those connections
                // precede the acknowledgement. The condition matters for QueueFull, where
                // accepting would take our own filler off the queue.
                if (State.Current == Listening::Accepting)
                    while (AcceptOne()) {
                    }
                break;
            default: done = false;
            }
            if (!done) {
                Record[0] = FailureRecord;
                WriteRecord(1);
                ::_exit(1);
            }
            // Written only after the command has taken full effect, which is what lets the test
            // rely on the new state once it has read this.
            WriteAck();
        }
        if (watched[1].revents != 0)
            (void)AcceptOne();
    }
}

// Never negative, because poll takes a negative timeout as no limit. Fractions are cut off, so the
// last part of a millisecond gives 0.
int MillisecondsUntil(Clock::time_point deadline) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// ---- The test's side.

FaultServer::FaultServer(FaultServerOptions const& options) {
    if (MapPipeName(options.PipeName, State.Address) != PipeAddressKind::Abstract) {
        ADD_FAILURE() << "not a \\PIPE\\ name: " << Visible(options.PipeName);
        return;
    }
    if (options.Rotation.empty() || options.Rotation.size() > LongestRotation) {
        ADD_FAILURE() << "a rotation needs 1 to " << LongestRotation << " behaviours";
        return;
    }
    // State belongs to the whole test process, but a running server works on its forked copy. A
    // later constructor can therefore overwrite these fields without disturbing an earlier server.
    std::copy(options.Rotation.begin(), options.Rotation.end(), State.Rotation.begin());
    State.RotationLength = options.Rotation.size();
    State.Report = options.ReportRequests;
    State.Current = options.Initially;
    State.Accepted = 0;
    State.Listener = -1;
    State.Filler = -1;
    LongReply.fill('r');

    std::array<int, 2> control{-1, -1};
    std::array<int, 2> reports{-1, -1};
    CallResult made = tarnek::MakePipe(control.data(), O_CLOEXEC);
    if (made.Ok())
        made = tarnek::MakePipe(reports.data(), O_CLOEXEC);
    // The server's ends, owned here until the fork has copied them.
    UniqueFd serverControl(control[0]);
    UniqueFd serverReports(reports[1]);
    control_.Reset(control[1]);
    reports_.Reset(reports[0]);
    // Checked only after all four ends have owners, so that if the second pipe fails the first is
    // still closed.
    if (made.Failed()) {
        ADD_FAILURE() << made.Name() << ": " << ErrorText(made.Error);
        Kill();
        return;
    }
    State.Control = serverControl.Get();
    State.Reports = serverReports.Get();

    CallResult const forked = CallOnce("fork", [] { return ::fork(); });
    if (forked.Value == 0)
        Serve();
    // The test must drop its copies of the server's ends. While it held the writing end of the
    // reports pipe, a read there could not see the end of the stream after the server died.
    serverControl.Reset();
    serverReports.Reset();
    if (forked.Failed()) {
        ADD_FAILURE() << forked.Name() << ": " << ErrorText(forked.Error);
        return;
    }
    pid_ = static_cast<pid_t>(forked.Value);

    std::optional<std::uint64_t> first;
    // Requires that the record is an acknowledgement: for the other kinds ReadRecord leaves
    // `first` empty.
    ready_ = ReadRecord(&first) && first.has_value();
    if (!ready_)
        ADD_FAILURE() << "the fault server could not serve " << Visible(options.PipeName);
}

FaultServer::~FaultServer() {
    Kill();
}

// Uses SIGKILL, so it works even while the server sits in a hold, and reaps the process so that no
// zombie remains. Resetting pid_ makes a repeated call harmless, as when the constructor has
// already cleaned up before the destructor runs.
void FaultServer::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    control_.Reset();
    reports_.Reset();
    ready_ = false;
}

// Takes one complete record off the front of pending_, reading more from the pipe as needed.
// Requests are added to seen_; only an acknowledgement sets `acknowledged`. False means a failure
// record, an unknown kind, the end of the pipe or the watchdog, whose limit applies to each call
// afresh.
bool FaultServer::ReadRecord(std::optional<std::uint64_t>* acknowledged) {
    auto const deadline = Clock::now() + Watchdog;
    for (;;) {
        if (!pending_.empty()) {
            char const kind = pending_[0];
            if (kind == UnreadRecord) {
                // An empty optional marks a connection closed unread, as distinct from an empty
                // string for a request that was read as empty.
                seen_.emplace_back(std::nullopt);
                pending_.erase(0, 1);
                return true;
            }
            if (kind == FailureRecord) {
                pending_.erase(0, 1);
                return false;
            }
            if (kind == AckRecord && pending_.size() >= 1 + sizeof(std::uint64_t)) {
                std::uint64_t count = 0;
                std::memcpy(&count, pending_.data() + 1, sizeof count);
                pending_.erase(0, 1 + sizeof count);
                if (acknowledged != nullptr)
                    *acknowledged = count;
                return true;
            }
            if (kind == RequestRecord && pending_.size() >= 5) {
                std::uint32_t length = 0;
                std::memcpy(&length, pending_.data() + 1, sizeof length);
                // The pipe is a byte stream, so a record can arrive in parts. The request "one"
                // makes 5 + 3 = 8 bytes; with only 6 of them here, control falls through to read
                // more and the record is parsed again from its start.
                if (pending_.size() >= 5 + length) {
                    seen_.emplace_back(pending_.substr(5, length));
                    pending_.erase(0, 5 + length);
                    return true;
                }
            }
            // A known kind that gets this far is merely incomplete; only an unknown first byte is
            // an error.
            if (kind != UnreadRecord && kind != FailureRecord && kind != AckRecord && kind != RequestRecord) {
                ADD_FAILURE() << "unknown report from the fault server";
                return false;
            }
        }
        if (!reports_.IsOpen() || Clock::now() >= deadline)
            return false;
        pollfd watched{reports_.Get(), POLLIN, 0};
        // A timeout or an interrupted wait goes back to the top, where the deadline is checked
        // again and the remaining time worked out anew.
        if (CallOnce("poll", [&] { return ::poll(&watched, 1, MillisecondsUntil(deadline)); }).Value <= 0)
            continue;
        std::array<char, 4096> chunk{};
        CallResult const got = Call("read", [&] { return ::read(reports_.Get(), chunk.data(), chunk.size()); });
        if (got.Value <= 0)
            return false;  // the server has ended
        pending_.append(chunk.data(), static_cast<std::size_t>(got.Value));
    }
}

// Sends one code and reads records until its acknowledgement. As each command waits for its own
// answer before returning, the next acknowledgement in the pipe belongs to this one.
std::optional<std::uint64_t> FaultServer::Command(char code) {
    if (!control_.IsOpen() || WriteAll(control_.Get(), std::string_view(&code, 1)).Failed())
        return std::nullopt;
    // Reports of connections handled before the command come first.
    std::optional<std::uint64_t> acknowledged;
    while (!acknowledged)
        if (!ReadRecord(&acknowledged))
            return std::nullopt;
    return acknowledged;
}

bool FaultServer::Switch(Listening listening) {
    char const code = listening == Listening::Accepting           ? ToAccepting
                      : listening == Listening::BoundNotListening ? ToBoundNotListening
                                                                  : ToQueueFull;
    return Command(code).has_value();
}

// The count covers every connection accepted since the server started, including those before a
// switch, not just those settled by this call.
std::optional<std::uint64_t> FaultServer::Settle() {
    return Command(SettleCode);
}

// `count` is a total since construction, not a number of further requests. The result can be
// shorter if the server ends or the watchdog fires, so the caller must check it. With reporting
// switched off no request records come at all.
std::vector<SeenRequest> const& FaultServer::WaitForRequests(std::size_t count) {
    while (seen_.size() < count)
        if (!ReadRecord(nullptr))
            break;
    return seen_;
}

namespace {

// Splits into seconds and microseconds: 1500 becomes 1 second and 500000 microseconds.
timeval Milliseconds(long milliseconds) {
    return timeval{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
}

// Opens a socket and connects it with SO_PASSCRED set; 0 or the errno of the
// failure. `socket` owns it either way.
int ConnectWithCredentials(UniqueFd& socket, std::string const& pipeName, int waitMilliseconds) {
    CallResult const opened = Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, socket);
    if (opened.Failed())
        return opened.Error;
    int const fd = socket.Get();
    PipeAddress address{};
    PipeAddressKind const kind = MapPipeName(pipeName, address);
    if (kind != PipeAddressKind::Abstract && kind != PipeAddressKind::Path)
        return EINVAL;
    // Set before connecting, so that no message can arrive on the socket while credentials are
    // still off.
    int const on = 1;
    if (CallResult const set = Call("setsockopt", [&] { return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on); });
        set.Failed())
        return set.Error;
    // On a Unix socket the send timeout also limits how long connect waits for room in a full
    // queue, after which it fails with EAGAIN. With 0 nothing is set and connect may wait without
    // limit.
    if (waitMilliseconds > 0) {
        timeval const wait = Milliseconds(waitMilliseconds);
        if (CallResult const set = Call("setsockopt", [&] { return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait); });
            set.Failed())
            return set.Error;
    }
    return Connect(fd, address).Error;
}

bool CarriesCredentials(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
            return true;
    return false;
}

struct Received {
    CallResult Bytes;       // what recvmsg came to
    bool Truncated = false; // the message was longer than the room given
    bool Closed = false;    // the end of the connection, not a message
};

// One recvmsg with room for the sender's credentials, which every real
// message carries on a socket with SO_PASSCRED and the end of the
// connection does not.
Received ReceiveOne(int socket, std::span<char> room, int flags) {
    iovec space{room.data(), room.size()};
    // The CMSG macros read this buffer as cmsghdr structures, hence the alignment. It has room for
    // exactly one set of credentials.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
    msghdr message{};
    message.msg_iov = &space;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    Received got;
    got.Bytes = ReceiveMessage(socket, message, flags);
    if (got.Bytes.Failed())
        return got;
    // A 300-byte message read into 256 bytes of room sets this flag, and the rest of that message
    // is lost.
    got.Truncated = (message.msg_flags & MSG_TRUNC) != 0;
    got.Closed = got.Bytes.Value == 0 && !CarriesCredentials(message);
    return got;
}

}  // namespace

// Runs connect, send and receive in that order and stops at the first failure, leaving its errno
// in the field for that step. A reply that does not come in time shows as EAGAIN in ReceiveError.
PlainOutcome PlainExchange(std::string const& pipeName, std::string_view request, PlainCall const& call) {
    PlainOutcome outcome;
    UniqueFd socket;
    outcome.ConnectError = ConnectWithCredentials(socket, pipeName, call.ConnectWaitMilliseconds);
    if (outcome.ConnectError != 0)
        return outcome;
    int const fd = socket.Get();
    // A zero time here means no limit to the system, so a ReceiveWaitSeconds of 0 waits until a
    // message or the end arrives.
    timeval const wait = Milliseconds(call.ReceiveWaitSeconds * 1000L);
    if (CallResult const set = Call("setsockopt", [&] { return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait); });
        set.Failed()) {
        outcome.ReceiveError = set.Error;
        return outcome;
    }
    CallResult const sent = Call("send", [&] { return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL); });
    if (sent.Failed()) {
        outcome.SendError = sent.Error;
        return outcome;
    }

    std::string reply(call.ReplyRoom, '\0');
    Received const received = ReceiveOne(fd, reply, 0);
    if (received.Bytes.Failed()) {
        outcome.ReceiveError = received.Bytes.Error;
        return outcome;
    }
    outcome.Truncated = received.Truncated;
    outcome.Closed = received.Closed;
    reply.resize(static_cast<std::size_t>(received.Bytes.Value));
    outcome.Reply = std::move(reply);
    return outcome;
}

// The caller owns the returned descriptor and must close it. On failure the test is marked failed
// and -1 comes back.
int PlainConnect(std::string const& pipeName) {
    UniqueFd socket;
    int const error = ConnectWithCredentials(socket, pipeName, 0);
    if (error == 0)
        return socket.Release();
    ADD_FAILURE() << "connect to " << Visible(pipeName) << ": " << ErrorText(error);
    return -1;
}

// Looks once without waiting, so it is false while the connection is open and silent. A message
// that is waiting is consumed by the check and also gives false.
bool EndedWithoutMessage(int socket) {
    std::array<char, 256> bytes{};
    return ReceiveOne(socket, bytes, MSG_DONTWAIT).Closed;
}

// Each entry ends in a space, so "one" and "two" give two quoted words with a space after each.
// This form serves both failure messages and the comparison of requests below.
std::string Shown(std::vector<SeenRequest> const& seen) {
    std::string shown;
    for (SeenRequest const& s : seen)
        shown += s ? "\"" + Visible(*s) + "\" " : "(unread) ";
    return shown;
}

std::string BufferedTranscript() {
    return Answered("one") + Answered("two") + std::string(Prompt);
}

// Returns a client that has finished two exchanges and is blocked reading descriptor 0, with its
// transcript file still empty. The server must report requests and have seen none before, since
// its whole list is compared. On an early return the client is destroyed, which kills and reaps
// it.
std::unique_ptr<ChildProcess> StartClientWithBufferedTranscript(FaultServer& server, std::string const& pipeName,
                                                                std::string const& transcriptPath) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, pipeName};
    options.Input = InputKind::Pipe;
    options.Output = OutputKind::File;
    options.OutputPath = transcriptPath;
    auto client = std::make_unique<ChildProcess>(options);
    if (!client->Running())
        return nullptr;  // reported by ChildProcess
    if (!client->WriteInput("one\r\ntwo\r\n")) {
        ADD_FAILURE() << "the client does not read its input";
        return nullptr;
    }
    std::string const seen = Shown(server.WaitForRequests(2));
    if (seen != Shown({"one", "two"})) {
        ADD_FAILURE() << "the server saw " << seen;
        return nullptr;
    }
    // After the second exchange the client writes its reply and the next
    // prompt, then waits to read the next command.
    if (!WaitUntilBlockedIn(client->Pid(), SYS_read, STDIN_FILENO)) {
        ADD_FAILURE() << "the client is not waiting for input";
        return nullptr;
    }
    // Output for a file goes out in 128-byte pieces: nothing has yet.
    if (std::string const early = ReadWholeFile(transcriptPath); !early.empty()) {
        ADD_FAILURE() << "the transcript went out before the signal: " << Visible(early);
        return nullptr;
    }
    // The input pipe is still open, so the client goes on waiting until the caller writes, closes
    // the pipe or sends a signal.
    return client;
}

}  // namespace tarnek::test
