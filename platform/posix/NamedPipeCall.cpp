// The named-pipe exchange over Unix-domain sockets. The name is mapped to an
// address by MapPipeName. A sequenced-packet socket carries the request and
// the reply as one message each; a stream socket, met at a file-system path,
// carries the request, then an end of writing, and the reply is every byte
// until the server closes. The reply goes into a ReplyArea: the caller's
// fixed buffer, grown into mapped memory only when a larger limit is set.

#include "platform/NamedPipeCall.h"

#include "platform/ReplyArea.h"
#include "platform/posix/DatagramExchange.h"
#include "platform/posix/LargeRequest.h"
#include "platform/posix/PassedHandOver.h"
#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/UserNames.h"
#include "platform/posix/names/OwnerSocket.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/names/PipeDirectory.h"
#include "platform/posix/PipeConnectionParts.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace tarnek {

// Up to PeekMessageSize: the parts that a session's connection shares
// (PipeConnectionParts.h).

std::uint32_t ResultOfConnectError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED: return PipeResult::FileNotFound;
    case EACCES:
    case EPERM: return PipeResult::AccessDenied;
    case EAGAIN: return PipeResult::PipeBusy;
    case ENAMETOOLONG: return PipeResult::NameTooLong;
    default: return PipeResult::GeneralFailure;
    }
}

// The errors of a write to a server that has closed its end.
bool IsServerGone(int error) {
    return error == EPIPE || error == ECONNRESET;
}

std::uint32_t ResultOfTransferError(int error) {
    switch (error) {
    case EPIPE:
    case ECONNRESET: return PipeResult::BrokenPipe;
    case EAGAIN: return PipeResult::PipeBusy;
    default: return PipeResult::GeneralFailure;
    }
}

// Connects the socket to the pipe's address. The send timeout bounds how
// long connect waits for room in a full listen queue; it stays set for the
// request, which a fresh connection always has room for.
ConnectOutcome ConnectWithin(UniqueFd const& socket, PipeAddress const& address, std::uint32_t waitMilliseconds) {
    int const fd = socket.Get();
    if (fd < 0)
        return {PipeResult::GeneralFailure, 0};
    timeval const wait{static_cast<time_t>(waitMilliseconds / 1000),
                       static_cast<suseconds_t>(waitMilliseconds % 1000 * 1000)};
    if (SetSocketOption(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait).Failed())
        return {PipeResult::GeneralFailure, 0};
    CallResult const connected = Connect(fd, address);
    if (connected.Failed() && connected.Error != EISCONN)
        return {ResultOfConnectError(connected.Error), connected.Error};
    return {PipeResult::Success, 0};
}

namespace {

long long MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// When the reply of one exchange must have come, if there is a limit. Each
// receive waits only for what is left, so a server that trickles a stream
// reply cannot stretch the limit.
class ReplyDeadline {
public:
    explicit ReplyDeadline(std::uint32_t timeoutMilliseconds) {
        if (timeoutMilliseconds > 0)
            end_ = MonotonicMilliseconds() + timeoutMilliseconds;
    }

    // Waits until the socket has something to receive: Success, or Timeout
    // once the limit has passed. With `idleMilliseconds`, a wait that long
    // with nothing to receive also returns Success, with `quiet` set. With
    // neither it returns at once and the receive itself waits.
    std::uint32_t Await(int fd, std::uint32_t idleMilliseconds, bool& quiet) const {
        quiet = false;
        if (!end_ && idleMilliseconds == 0)
            return PipeResult::Success;
        for (;;) {
            long long wait = idleMilliseconds > 0 ? static_cast<long long>(idleMilliseconds) : -1;
            bool limitFirst = false;
            if (end_) {
                long long const left = *end_ - MonotonicMilliseconds();
                if (left <= 0)
                    return PipeResult::Timeout;
                if (wait < 0 || left < wait) {
                    wait = left;
                    limitFirst = true;
                }
            }
            pollfd watched{fd, POLLIN, 0};
            CallResult const ready = PollRetried(&watched, 1, static_cast<int>(wait));
            if (ready.Failed())
                return PipeResult::GeneralFailure;
            if (ready.Value > 0)
                return PipeResult::Success;
            if (!limitFirst) {
                quiet = true;
                return PipeResult::Success;
            }
        }
    }

private:
    std::optional<long long> end_;
};

}  // namespace

// With a required server user, the connected socket's peer (the process
// that made the listening socket) must run as that user; checked before
// the request goes out, so nothing reaches a process that took the name.
// Without a way to learn the peer's user the option is refused at the
// start (RequireServerUser), so no exchange gets here with one.
// A refusal notes the user the server runs as, for its reason.
std::uint32_t CheckServerUser(int fd, ExchangeRules const& rules, ExchangeNotes& notes) {
    notes.ServerUserRefused = false;
    if (!rules.ServerUserRequired)
        return PipeResult::Success;
#if TARNEK_HAVE_PEER_USER
    uid_t peer = 0;
    pid_t process = 0;
    if (PeerIdentity(fd, peer, process).Failed())
        return PipeResult::AccessDenied;
    if (peer == rules.ServerUser)
        return PipeResult::Success;
    notes.ServerUserRefused = true;
    notes.ServerUserKnown = true;
    notes.ServerUser = peer;
    return PipeResult::AccessDenied;
#else
    (void)fd;
    return PipeResult::AccessDenied;
#endif
}

// The user the server runs as is noted when it closed without a reply, for
// --explain. The kernel records the peer's credentials when the connection
// is made and keeps them after the peer has gone, so they are read only
// when they are wanted: an exchange that succeeds makes no call for them.
void NoteServerUser(int fd, std::uint32_t result, ExchangeNotes& notes) {
#if TARNEK_HAVE_PEER_USER
    if (result != PipeResult::BrokenPipe)
        return;
    uid_t peer = 0;
    pid_t process = 0;
    if (PeerIdentity(fd, peer, process).Ok()) {
        notes.ServerUserKnown = true;
        notes.ServerUser = peer;
    }
#else
    (void)fd;
    (void)result;
    (void)notes;
#endif
}

// Control data of a reply: only a server on a kernel that cannot refuse
// descriptors (PassedDescriptors.h) puts any there.
alignas(cmsghdr) constinit unsigned char ReplyControl[PassedControlRoom]{};

constexpr std::string_view PassedDescriptorWhy =
    "the server passed a descriptor along with its reply, which is never taken: the exchange ends there";
constexpr std::string_view TwinWhy =
    "sockets of both kinds hold this name, under different users, and nothing tells which one is the "
    "server: nothing was sent";

// One message (or, on a stream, the next bytes) into `buffer`, with its
// sender's address, which only a message has (a server's accepted socket
// shares the address of its listener): it tells an empty message from the
// end of the connection. Descriptors that come along are received with
// room for every one a message can carry, so that the kernel never lets one
// go itself in this thread, and held (PassedHandOver.h): the exchange fails
// at the first of them (ReplyCarriedDescriptors), and FinishConnection
// hands them over with the connection, once, however many more wait in it.
ReceivedMessage ReceiveReply(int fd, void* buffer, std::size_t capacity) {
    sockaddr_un sender{};
    iovec part{buffer, capacity};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = ReplyControl;
    message.msg_controllen = sizeof ReplyControl;
    CallResult const received = ReceiveMessage(fd, message, 0);
    if (received.Failed())
        return {received, false, false};
    ForEachPassedDescriptor(message, HoldPassed);
    return {received, message.msg_namelen > 0, (message.msg_flags & MSG_TRUNC) != 0};
}

// Whether the reply so far brought descriptors: nothing else is held
// during an exchange. The exchange fails, and says why.
bool ReplyCarriedDescriptors(ExchangeNotes& notes) {
    if (!HoldingPassed())
        return false;
    notes.Why = PassedDescriptorWhy;
    return true;
}

// At the end of an exchange on a socket that could not refuse descriptors:
// a message still queued may carry some, whose last reference the socket's
// close would let go here. Once reading is shut down no message can join
// the queue; if one is there, or descriptors came already (and more may
// wait), the socket is handed over with them instead.
void FinishConnection(UniqueFd& socket, bool refusesDescriptors) {
    if (refusesDescriptors || !socket.IsOpen())
        return;
    int const fd = socket.Get();
    (void)ShutDown(fd, SHUT_RD);
    if (HoldingPassed()) {
        HoldPassed(socket.Release());
        HandOverPassed();
        return;
    }
    char byte = 0;
    sockaddr_un sender{};
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    CallResult const peeked = ReceiveMessage(fd, message, MSG_PEEK | MSG_DONTWAIT);
    bool const empty = peeked.Ok() ? peeked.Value == 0 && message.msg_namelen == 0 : peeked.Error == EAGAIN;
    if (!empty)
        HoldPassed(socket.Release());
    HandOverPassed();
}

// An abstract name is looked up by name and socket type together, so one
// user may hold a packet socket at a name while another holds the stream
// socket of the same name (taking either while the other serves). The
// packet socket, tried first, is spoken to when it runs as the caller, or
// when no stream socket of another user also listens at the name; when
// both answer and their users differ, nothing tells which one the caller
// means, and nothing is sent. The stream socket is asked only then: a
// server of the caller's own costs one question more per exchange.
std::uint32_t CheckTwin(int packetFd, PipeAddress const& address, ExchangeNotes& notes) {
#if TARNEK_HAVE_PEER_USER
    uid_t packetPeer = 0;
    pid_t process = 0;
    if (PeerIdentity(packetFd, packetPeer, process).Failed())
        return PipeResult::GeneralFailure;
    // The client's user never changes: asked once.
    static constinit uid_t caller = static_cast<uid_t>(-1);
    if (caller == static_cast<uid_t>(-1))
        caller = ::geteuid();
    if (packetPeer == caller)
        return PipeResult::Success;
#else
    (void)packetFd;
#endif
    UniqueFd stream;
    (void)Socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, stream);
    if (!stream.IsOpen())
        return PipeResult::GeneralFailure;
    bool const refuses = RefusePassedDescriptors(stream.Get());
    CallResult const connected = Connect(stream.Get(), address);
    bool twin = !connected.Failed() || connected.Error != ECONNREFUSED;  // EAGAIN: one listens, its queue full
#if TARNEK_HAVE_PEER_USER
    uid_t streamPeer = 0;
    if (connected.Ok() && PeerIdentity(stream.Get(), streamPeer, process).Ok() && streamPeer == packetPeer)
        twin = false;
#endif
    // Its server may have sent something already, descriptors and all.
    FinishConnection(stream, refuses);
    if (!twin)
        return PipeResult::Success;
    notes.Why = TwinWhy;
    return PipeResult::AccessDenied;
}

// The size of the message waiting to be received, without receiving it,
// so that room for all of it is made at once; 0 also for the end of the
// connection, which the receive then tells apart.
std::uint32_t CheckAddress(PipeAddressKind kind) {
    switch (kind) {
    case PipeAddressKind::Abstract:
    case PipeAddressKind::Path: return PipeResult::Success;
    case PipeAddressKind::PipeFile:
        // Only a directory of this user's own may hold the server: one
        // another user made first could hold a socket of theirs.
        switch (CheckPipeDirectory(PipeDirectory().data()).State) {
        case PipeDirectoryState::Private: return PipeResult::Success;
        case PipeDirectoryState::Missing: return PipeResult::FileNotFound;
        default: return PipeResult::AccessDenied;
        }
    case PipeAddressKind::Remote: return PipeResult::BadNetworkPath;
    case PipeAddressKind::TooLong: return PipeResult::NameTooLong;
    case PipeAddressKind::Empty:
    case PipeAddressKind::Unmappable: return PipeResult::InvalidName;
    }
    return PipeResult::InvalidName;
}

CallResult PeekMessageSize(int fd) {
    char first = 0;
    // MSG_TRUNC: the message's whole length, however little is taken.
    return ReceiveWith(fd, &first, sizeof first, MSG_PEEK | MSG_TRUNC);
}

std::uint32_t ReceiveMessageReply(int fd, ReplyArea& reply, ExchangeNotes& notes, bool takeOversized) {
    if (reply.CanGrow()) {
        CallResult const size = PeekMessageSize(fd);
        if (size.Failed())
            return ResultOfTransferError(size.Error);
        if (static_cast<unsigned long>(size.Value) > reply.Limit()) {
            char byte = 0;
            if (takeOversized)
                (void)ReceiveReply(fd, &byte, 1);
            reply.Discard(static_cast<std::uint64_t>(size.Value));
            return takeOversized && ReplyCarriedDescriptors(notes) ? PipeResult::GeneralFailure : PipeResult::MoreData;
        }
        if (!reply.MakeRoom(static_cast<std::uint32_t>(size.Value)))
            return PipeResult::GeneralFailure;
    }
    std::span<char> const room = reply.Room();
    ReceivedMessage const received = ReceiveReply(fd, room.data(), room.size());
    if (received.Outcome.Failed())
        return ResultOfTransferError(received.Outcome.Error);
    if (ReplyCarriedDescriptors(notes))
        return PipeResult::GeneralFailure;
    if (received.Truncated) {
        reply.Discard(static_cast<std::uint64_t>(received.Outcome.Value));
        return PipeResult::MoreData;
    }
    if (received.Outcome.Value == 0 && !received.FromSender)
        return PipeResult::BrokenPipe;
    reply.Commit(static_cast<std::uint32_t>(received.Outcome.Value));
    return PipeResult::Success;
}

namespace {

std::uint32_t ExchangeMessages(int fd, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                               ExchangeRules const& rules, ExchangeNotes& notes) {
    if (std::uint32_t const checked = CheckServerUser(fd, rules, notes); checked != PipeResult::Success)
        return checked;
    PrepareRequestSocket(fd, requestLength, true, rules);
    // One message, an empty one too.
    CallResult const sent = SendWith(fd, request, requestLength, MSG_NOSIGNAL);
    if (sent.Failed()) {
        std::uint32_t const large = LargeRequestFailure(sent.Error, requestLength, rules, notes);
        return large != PipeResult::Success ? large : ResultOfTransferError(sent.Error);
    }

    bool quiet = false;
    if (std::uint32_t const awaited = ReplyDeadline(rules.ReplyTimeoutMilliseconds).Await(fd, 0, quiet);
        awaited != PipeResult::Success)
        return awaited;
    return ReceiveMessageReply(fd, reply, notes, false);
}

std::uint32_t ExchangeStream(int fd, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                             ExchangeRules const& rules, ExchangeNotes& notes) {
    if (std::uint32_t const checked = CheckServerUser(fd, rules, notes); checked != PipeResult::Success)
        return checked;
    PrepareRequestSocket(fd, requestLength, false, rules);
    CallResult const sent = SendAll(fd, std::string_view(static_cast<char const*>(request), requestLength));
    // A server that speaks first may have sent its reply and gone before
    // the request reached it: what it sent is read all the same.
    notes.RequestUnread = sent.Failed() && IsServerGone(sent.Error);
    if (sent.Failed() && !notes.RequestUnread) {
        std::uint32_t const large = LargeRequestFailure(sent.Error, requestLength, rules, notes);
        return large != PipeResult::Success ? large : ResultOfTransferError(sent.Error);
    }
    // Unframed, the end of writing ends the request and the server's close
    // the reply. Framed, the writing side stays open: a service that keeps
    // its connection may take the end of its input for a goodbye and drop
    // the connection before it answers.
    ReplyFrame* const frame = rules.Frame != nullptr && rules.Frame->Framed() ? rules.Frame : nullptr;
    if (frame != nullptr)
        frame->Start();
    else if (!notes.RequestUnread && ShutDown(fd, SHUT_WR).Failed())
        return PipeResult::BrokenPipe;

    std::uint32_t const idle = frame != nullptr ? frame->IdleMilliseconds() : 0;
    ReplyDeadline const deadline(rules.ReplyTimeoutMilliseconds);
    for (;;) {
        // Quiet for the idle time once something came: the reply is over.
        bool quiet = false;
        if (std::uint32_t const awaited = deadline.Await(fd, reply.Seen() > 0 ? idle : 0, quiet);
            awaited != PipeResult::Success)
            return awaited;
        if (quiet)
            break;
        // Once the limit is reached, one more byte decides between a reply
        // that fits exactly and one that is too long.
        std::span<char> const room = reply.Room();
        if (room.empty() && reply.OutOfMemory())
            return PipeResult::GeneralFailure;
        char extra = 0;
        bool const full = room.empty();
        CallResult const read =
            full ? ReceiveReply(fd, &extra, 1).Outcome : ReceiveReply(fd, room.data(), room.size()).Outcome;
        // A reset after the reply's bytes: the server closed with the
        // request unread, and its reply ends there.
        if (read.Failed() && read.Error == ECONNRESET) {
            notes.RequestUnread = true;
            break;
        }
        if (read.Failed())
            return ResultOfTransferError(read.Error);
        if (ReplyCarriedDescriptors(notes))
            return PipeResult::GeneralFailure;
        if (read.Value == 0)
            break;
        if (full) {
            reply.Discard(1);
            return PipeResult::MoreData;
        }
        // Bytes behind a complete frame are not the reply's.
        std::string_view const came(room.data(), static_cast<std::size_t>(read.Value));
        reply.Commit(static_cast<std::uint32_t>(frame != nullptr ? frame->Take(came) : came.size()));
        if (frame != nullptr && frame->Complete())
            break;
        PassOnReply(rules.Sink, reply);
    }
    // Without a byte, a server that did not read the request closed
    // without a reply.
    if (notes.RequestUnread && reply.Kept() == 0)
        return PipeResult::BrokenPipe;
    notes.EndedByCloseAlone = reply.Kept() == 0;
    return PipeResult::Success;
}

// The rules and notes carry a user in 32 bits.
static_assert(sizeof(uid_t) <= sizeof(std::uint32_t));

// The address of an owner's socket, static like the dialogue's buffers.
constinit PipeAddress OwnerAddress{};

// A connect that failed: its result, or, for an owner's socket that is
// not there or not listening (`reached` given), not reached at all, so
// that the path is tried instead.
std::uint32_t Unreached(ConnectOutcome const& outcome, bool* reached) {
    if (reached != nullptr && (outcome.Error == ENOENT || outcome.Error == ECONNREFUSED ||
                               outcome.Error == EPROTOTYPE || outcome.Error == ENOTDIR))
        *reached = false;
    return outcome.Result;
}

// One call at `address`: packet first, then stream, then (for a path)
// datagram. `atName`: the name was an @name, which may be either kind.
// `reached` is given for an owner's socket (OwnerSocket.h): it is set false
// when nothing listens there, and no datagram is tried.
std::uint32_t CallAddress(PipeAddressKind kind, bool atName, PipeAddress const& address, void const* request,
                          std::uint32_t requestLength, ReplyArea& reply, std::uint32_t waitMilliseconds,
                          ExchangeRules const& rules, ExchangeNotes& notes, bool* reached) {
    // A server cannot pass descriptors along with its reply: the socket
    // refuses them before it connects, where the kernel can.
    UniqueFd packet;
    (void)Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, packet);
    bool const packetRefuses = packet.IsOpen() && RefusePassedDescriptors(packet.Get());
    ConnectOutcome const viaPacket = ConnectWithin(packet, address, waitMilliseconds);
    if (reached != nullptr)
        *reached = true;  // until a connect says otherwise
    if (viaPacket.Result == PipeResult::Success) {
        std::uint32_t result = PipeResult::Success;
        if (kind == PipeAddressKind::Abstract)
            result = CheckTwin(packet.Get(), address, notes);
        if (result == PipeResult::Success)
            result = ExchangeMessages(packet.Get(), request, requestLength, reply, rules, notes);
        NoteServerUser(packet.Get(), result, notes);
        FinishConnection(packet, packetRefuses);
        return result;
    }
    // A path's socket of the other type refuses with EPROTOTYPE. An abstract
    // address is looked up by name and type together, so an @name, which
    // may be either, is tried as a stream when no packet socket has it.
    bool const mayBeStream = kind == PipeAddressKind::Abstract && atName;
    if (viaPacket.Error != EPROTOTYPE && !(mayBeStream && viaPacket.Error == ECONNREFUSED))
        return Unreached(viaPacket, reached);

    UniqueFd stream;
    (void)Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, stream);
    bool const streamRefuses = stream.IsOpen() && RefusePassedDescriptors(stream.Get());
    ConnectOutcome const viaStream = ConnectWithin(stream, address, waitMilliseconds);
    // A path's socket of neither type takes datagrams.
    if (viaStream.Error == EPROTOTYPE && kind != PipeAddressKind::Abstract && reached == nullptr)
        return ExchangeDatagram(address, request, requestLength, reply, waitMilliseconds, rules, notes);
    if (viaStream.Result != PipeResult::Success)
        return Unreached(viaStream, reached);
    notes.OverStream = true;
    std::uint32_t const result = ExchangeStream(stream.Get(), request, requestLength, reply, rules, notes);
    NoteServerUser(stream.Get(), result, notes);
    FinishConnection(stream, streamRefuses);
    return result;
}

}  // namespace

bool SetReplyTimeout(ExchangeRules& rules, std::uint32_t milliseconds) {
    rules.ReplyTimeoutMilliseconds = milliseconds;
    return true;
}

std::string_view OtherServerUser(ExchangeNotes const& notes) {
    if (notes.ServerUser == ::geteuid())
        return {};
    return ServerUserWords(notes);
}

std::string_view ServerUserWords(ExchangeNotes const& notes) {
    if (!notes.ServerUserKnown)
        return {};
    return UserWords(notes.ServerUser);
}

bool ServerUserCheckAvailable() {
    return TARNEK_HAVE_PEER_USER != 0;
}

ServerUserRule RequireServerUser(ExchangeRules& rules, std::string_view user) {
    if (!ServerUserCheckAvailable())
        return ServerUserRule::NotAvailable;
    std::optional<uid_t> const number = UserNumberOf(user);
    if (!number)
        return ServerUserRule::UnknownUser;
    rules.ServerUserRequired = true;
    rules.ServerUser = *number;
    return ServerUserRule::Set;
}

std::uint32_t CallPipeInto(std::string_view name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                           std::uint32_t waitMilliseconds, ExchangeRules const& rules, ExchangeNotes& notes) {
    reply.Clear();
    notes.EndedByCloseAlone = false;
    notes.Why = {};
    notes.OverStream = false;
    notes.RequestUnread = false;
    PipeAddress address;
    PipeAddressKind const kind = MapPipeName(name, address);
    if (std::uint32_t const usable = CheckAddress(kind); usable != PipeResult::Success)
        return usable;
    notes.ServerUserKnown = false;
    // A wait of 0 would mean "forever" to the socket layer.
    waitMilliseconds = std::max<std::uint32_t>(waitMilliseconds, 1);
    // Where users cannot be told apart, the server's own user goes in by
    // the owner's socket of the path, if its server has one
    // (OwnerSocket.h), and by the path otherwise.
    if (kind == PipeAddressKind::Path && FindOwnerSocket(address, OwnerAddress)) {
        bool reached = false;
        std::uint32_t const result = CallAddress(kind, false, OwnerAddress, request, requestLength, reply,
                                                 waitMilliseconds, rules, notes, &reached);
        if (reached)
            return result;
    }
    return CallAddress(kind, name.starts_with('@'), address, request, requestLength, reply, waitMilliseconds, rules,
                       notes, nullptr);
}

}  // namespace tarnek
