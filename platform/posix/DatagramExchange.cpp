#include "platform/posix/DatagramExchange.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/PassedHandOver.h"
#include "platform/posix/PipeConnectionParts.h"
#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/ReplyDirectory.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <optional>
#include <span>
#include <string_view>

#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

namespace tarnek {

namespace {

constexpr std::string_view NoReplyWhy =
    "a datagram socket took the request, and no reply came in time: a service that never answers (syslog) "
    "takes --no-reply; a datagram lost on the way ends the same way";
constexpr std::string_view OtherUsersTimeoutWhy =
    "a datagram socket of another user took the request, and no reply came in time: a server of another user "
    "than you or root cannot send to the reply address, which is private (a service that never answers takes "
    "--no-reply)";
constexpr std::string_view QueueFullWhy =
    "a datagram socket whose queue stayed full: its server is not reading, and nothing was sent";
constexpr std::string_view TooLongWhy =
    "the request is longer than the datagram socket takes in one datagram: nothing was sent";
constexpr std::string_view ConnectedElsewhereWhy =
    "a datagram socket that takes datagrams from one peer alone, and that is not this client: nothing was sent";
constexpr std::string_view OtherOwnerWhy =
    "a datagram socket whose file belongs to another user than --server-user names: nothing was sent";
constexpr std::string_view PassedWhy =
    "the datagram socket's server passed a descriptor along with its reply, which is never taken: the exchange "
    "ends there";

// Control data of a reply: only a server on a kernel that cannot refuse
// descriptors (PassedDescriptors.h) puts any there.
alignas(cmsghdr) constinit unsigned char ReplyControl[PassedControlRoom]{};

long long MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the reply is there: Success, or Timeout once `timeout` has
// passed since the call.
std::uint32_t AwaitReply(int fd, std::uint32_t timeoutMilliseconds) {
    long long const end = MonotonicMilliseconds() + timeoutMilliseconds;
    for (;;) {
        long long const left = end - MonotonicMilliseconds();
        if (left <= 0)
            return PipeResult::Timeout;
        pollfd watched{fd, POLLIN, 0};
        CallResult const ready = PollRetried(&watched, 1, static_cast<int>(left));
        if (ready.Failed())
            return PipeResult::GeneralFailure;
        if (ready.Value > 0)
            return PipeResult::Success;
    }
}

// Whether the socket file belongs to another user than the caller and
// root: such a server cannot reach the private reply address.
bool OwnedByAnotherUser(PipeAddress const& address) {
    struct stat status {};
    if (FileStatus(address.Address.sun_path, status).Failed())
        return false;
    return status.st_uid != EffectiveUserId() && status.st_uid != 0;
}

// The socket file's owner must be the server user asked for.
std::uint32_t CheckOwner(PipeAddress const& address, ExchangeRules const& rules, ExchangeNotes& notes) {
    if (!rules.ServerUserRequired)
        return PipeResult::Success;
    struct stat status {};
    if (FileStatus(address.Address.sun_path, status).Failed() ||
        status.st_uid != rules.ServerUser) {
        notes.Why = OtherOwnerWhy;
        return PipeResult::AccessDenied;
    }
    return PipeResult::Success;
}

std::uint32_t ResultOfSendError(int error, ExchangeNotes& notes) {
    switch (error) {
    case EAGAIN: notes.Why = QueueFullWhy; return PipeResult::PipeBusy;
    case EMSGSIZE: notes.Why = TooLongWhy; return PipeResult::GeneralFailure;
    case EPERM: notes.Why = ConnectedElsewhereWhy; return PipeResult::AccessDenied;
    case ECONNREFUSED:
    case ENOENT: return PipeResult::FileNotFound;
    case EACCES: return PipeResult::AccessDenied;
    default: return PipeResult::GeneralFailure;
    }
}

// The next datagram into the reply: its size is learnt first where the
// reply may grow, so that room for all of it is made at once.
std::uint32_t ReceiveReply(int fd, ReplyArea& reply, ExchangeNotes& notes) {
    if (reply.CanGrow()) {
        char first = 0;
        CallResult const size = ReceiveWith(fd, &first, sizeof first, MSG_PEEK | MSG_TRUNC);
        if (size.Failed())
            return PipeResult::GeneralFailure;
        // One over the limit is received below all the same, into the room
        // there is, and found too long there: it was this exchange's reply.
        if (static_cast<unsigned long>(size.Value) <= reply.Limit() &&
            !reply.MakeRoom(static_cast<std::uint32_t>(size.Value)))
            return PipeResult::GeneralFailure;
    }
    std::span<char> const room = reply.Room();
    iovec part{room.data(), room.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = ReplyControl;
    message.msg_controllen = sizeof ReplyControl;
    CallResult const received = ReceiveMessage(fd, message, MSG_TRUNC);
    if (received.Failed())
        return PipeResult::GeneralFailure;
    ForEachPassedDescriptor(message, HoldPassed);
    if (HoldingPassed()) {
        notes.Why = PassedWhy;
        return PipeResult::GeneralFailure;
    }
    // With MSG_TRUNC the call counts the whole datagram, kept or not.
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        reply.Discard(static_cast<std::uint64_t>(received.Value));
        return PipeResult::MoreData;
    }
    reply.Commit(static_cast<std::uint32_t>(received.Value));
    return PipeResult::Success;
}

std::uint32_t Exchange(int fd, PipeAddress const& address, void const* request, std::uint32_t requestLength,
                       ReplyArea& reply, std::uint32_t waitMilliseconds, ExchangeRules const& rules,
                       ExchangeNotes& notes) {
    sockaddr_un own{};
    socklen_t ownLength = 0;
    if (std::string_view const problem = MakeReplyDirectory(own, ownLength); !problem.empty()) {
        notes.Why = problem;
        return PipeResult::AccessDenied;
    }
    if (BindTo(fd, reinterpret_cast<sockaddr const*>(&own), ownLength).Failed())
        return PipeResult::GeneralFailure;
    // Connected, the socket sends to the server alone and takes datagrams
    // from it alone.
    if (CallResult const connected = Connect(fd, address); connected.Failed())
        return ResultOfSendError(connected.Error, notes);
    if (std::uint32_t const owner = CheckOwner(address, rules, notes); owner != PipeResult::Success)
        return owner;
    // The send timeout bounds the wait for room in the server's queue.
    timeval const wait{static_cast<time_t>(waitMilliseconds / 1000),
                       static_cast<suseconds_t>(waitMilliseconds % 1000 * 1000)};
    if (SetSocketOption(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait).Failed())
        return PipeResult::GeneralFailure;
    CallResult const sent = SendWith(fd, request, requestLength, MSG_NOSIGNAL);
    if (sent.Failed())
        return ResultOfSendError(sent.Error, notes);
    if (rules.NoReply)
        return PipeResult::Success;

    std::uint32_t const timeout =
        rules.ReplyTimeoutMilliseconds > 0 ? rules.ReplyTimeoutMilliseconds : DatagramReplyWaitMilliseconds;
    if (std::uint32_t const awaited = AwaitReply(fd, timeout); awaited != PipeResult::Success) {
        if (awaited == PipeResult::Timeout)
            notes.Why = OwnedByAnotherUser(address) ? OtherUsersTimeoutWhy : NoReplyWhy;
        return awaited;
    }
    return ReceiveReply(fd, reply, notes);
}

}  // namespace

bool DatagramSocketsAvailable() {
    return true;
}

bool SetNoReply(ExchangeRules& rules) {
    rules.NoReply = true;
    return true;
}

std::uint32_t ExchangeDatagram(PipeAddress const& address, void const* request, std::uint32_t requestLength,
                               ReplyArea& reply, std::uint32_t waitMilliseconds, ExchangeRules const& rules,
                               ExchangeNotes& notes) {
    UniqueFd socket;
    if (Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, socket).Failed())
        return PipeResult::GeneralFailure;
    bool const refuses = RefusePassedDescriptors(socket.Get());
    std::uint32_t const result =
        Exchange(socket.Get(), address, request, requestLength, reply, waitMilliseconds, rules, notes);
    FinishConnection(socket, refuses);
    RemoveReplyDirectory();
    return result;
}

}  // namespace tarnek
