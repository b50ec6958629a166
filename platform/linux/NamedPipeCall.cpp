// The named-pipe exchange over Unix-domain sockets. The name is mapped to an
// address by MapPipeName. A sequenced-packet socket carries the request and
// the reply as one message each; a stream socket, met at a file-system path,
// carries the request, then an end of writing, and the reply is every byte
// until the server closes. The reply goes into a ReplyArea: the caller's
// fixed buffer, grown into mapped memory only when a larger limit is set.

#include "platform/NamedPipeCall.h"

#include "platform/ReplyArea.h"
#include "platform/linux/PipeAddress.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/Transfer.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace tarnek {

namespace {

// The rules set by options; none by default.
constinit std::uint32_t ReplyTimeoutMilliseconds = 0;
constinit std::optional<uid_t> RequiredServerUser{};
// What the last exchange saw beyond its result.
constinit bool EndedByCloseAlone = false;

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

std::uint32_t ResultOfTransferError(int error) {
    switch (error) {
    case EPIPE:
    case ECONNRESET: return PipeResult::BrokenPipe;
    case EAGAIN: return PipeResult::PipeBusy;
    default: return PipeResult::GeneralFailure;
    }
}

struct ConnectOutcome {
    std::uint32_t Result;
    int Error;  // errno of a failed connect, for the caller to tell socket kinds apart
};

// Connects the socket to the pipe's address. The send timeout bounds how
// long connect waits for room in a full listen queue; it stays set for the
// request, which a fresh connection always has room for.
ConnectOutcome Connect(UniqueFd const& socket, PipeAddress const& address, std::uint32_t waitMilliseconds) {
    int const fd = socket.Get();
    if (fd < 0)
        return {PipeResult::GeneralFailure, 0};
    timeval const wait{static_cast<time_t>(waitMilliseconds / 1000),
                       static_cast<suseconds_t>(waitMilliseconds % 1000 * 1000)};
    if (Call([&] { return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait); }).Failed())
        return {PipeResult::GeneralFailure, 0};
    auto const* target = reinterpret_cast<sockaddr const*>(&address.Address);
    CallResult const connected = Call([&] { return ::connect(fd, target, address.Length); });
    if (connected.Failed() && connected.Error != EISCONN)
        return {ResultOfConnectError(connected.Error), connected.Error};
    return {PipeResult::Success, 0};
}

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
    ReplyDeadline() {
        if (ReplyTimeoutMilliseconds > 0)
            end_ = MonotonicMilliseconds() + ReplyTimeoutMilliseconds;
    }

    // Waits until the socket has something to receive: Success, or Timeout
    // once the limit has passed. Without a limit it returns at once and the
    // receive itself waits.
    std::uint32_t Await(int fd) const {
        if (!end_)
            return PipeResult::Success;
        for (;;) {
            long long const left = *end_ - MonotonicMilliseconds();
            if (left <= 0)
                return PipeResult::Timeout;
            pollfd watched{fd, POLLIN, 0};
            CallResult const ready = Call([&] { return ::poll(&watched, 1, static_cast<int>(left)); });
            if (ready.Failed())
                return PipeResult::GeneralFailure;
            if (ready.Value > 0)
                return PipeResult::Success;
        }
    }

private:
    std::optional<long long> end_;
};

// With a required server user, the connected socket's peer (the process
// that made the listening socket) must run as that user; checked before
// the request goes out, so nothing reaches a process that took the name.
std::uint32_t CheckServerUser(int fd) {
    if (!RequiredServerUser)
        return PipeResult::Success;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (Call([&] { return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size); }).Failed())
        return PipeResult::AccessDenied;
    return peer.uid == *RequiredServerUser ? PipeResult::Success : PipeResult::AccessDenied;
}

// The size of the message waiting to be received, without receiving it,
// so that room for all of it is made at once; 0 also for the end of the
// connection, which the receive then tells apart.
CallResult PeekMessageSize(int fd) {
    char first = 0;
    return Call([&] { return ::recv(fd, &first, sizeof first, MSG_PEEK | MSG_TRUNC); });
}

std::uint32_t ExchangeMessages(int fd, void const* request, std::uint32_t requestLength, ReplyArea& reply) {
    if (std::uint32_t const checked = CheckServerUser(fd); checked != PipeResult::Success)
        return checked;
    CallResult const sent = Call([&] { return ::send(fd, request, requestLength, MSG_NOSIGNAL); });
    if (sent.Failed())
        return ResultOfTransferError(sent.Error);

    // The sender's address tells an empty reply from the end of the
    // connection; descriptors a server might pass along never become ours.
    if (std::uint32_t const awaited = ReplyDeadline().Await(fd); awaited != PipeResult::Success)
        return awaited;
    if (reply.CanGrow()) {
        CallResult const size = PeekMessageSize(fd);
        if (size.Failed())
            return ResultOfTransferError(size.Error);
        if (static_cast<unsigned long>(size.Value) > reply.Limit()) {
            reply.Discard(static_cast<std::uint64_t>(size.Value));
            return PipeResult::MoreData;
        }
        if (!reply.MakeRoom(static_cast<std::uint32_t>(size.Value)))
            return PipeResult::GeneralFailure;
    }
    std::span<char> const room = reply.Room();
    ReceivedMessage const received = ReceiveFromSender(fd, room.data(), room.size());
    if (received.Outcome.Failed())
        return ResultOfTransferError(received.Outcome.Error);
    if (received.Truncated) {
        reply.Discard(static_cast<std::uint64_t>(received.Outcome.Value));
        return PipeResult::MoreData;
    }
    if (received.Outcome.Value == 0 && !received.FromSender)
        return PipeResult::BrokenPipe;
    reply.Commit(static_cast<std::uint32_t>(received.Outcome.Value));
    return PipeResult::Success;
}

std::uint32_t ExchangeStream(int fd, void const* request, std::uint32_t requestLength, ReplyArea& reply) {
    if (std::uint32_t const checked = CheckServerUser(fd); checked != PipeResult::Success)
        return checked;
    CallResult const sent = SendAll(fd, std::string_view(static_cast<char const*>(request), requestLength));
    if (sent.Failed())
        return ResultOfTransferError(sent.Error);
    if (Call([&] { return ::shutdown(fd, SHUT_WR); }).Failed())
        return PipeResult::BrokenPipe;

    ReplyDeadline const deadline;
    for (;;) {
        if (std::uint32_t const awaited = deadline.Await(fd); awaited != PipeResult::Success)
            return awaited;
        // Once the limit is reached, one more byte decides between a reply
        // that fits exactly and one that is too long.
        std::span<char> const room = reply.Room();
        if (room.empty() && reply.OutOfMemory())
            return PipeResult::GeneralFailure;
        char extra = 0;
        bool const full = room.empty();
        CallResult const read = Call([&] {
            return full ? ::recv(fd, &extra, 1, 0) : ::recv(fd, room.data(), room.size(), 0);
        });
        if (read.Failed())
            return ResultOfTransferError(read.Error);
        if (read.Value == 0)
            break;
        if (full) {
            reply.Discard(1);
            return PipeResult::MoreData;
        }
        reply.Commit(static_cast<std::uint32_t>(read.Value));
    }
    EndedByCloseAlone = reply.Length() == 0;
    return PipeResult::Success;
}

// A user number, when the text is all digits and fits.
std::optional<uid_t> UserNumber(std::string_view text) {
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    unsigned long long value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (value >= static_cast<uid_t>(-1))  // (uid_t)-1 means "no user" to the kernel
        return std::nullopt;
    return static_cast<uid_t>(value);
}

// Room for the user database's answer, static like every buffer here.
constinit std::array<char, 256> UserName{};
constinit std::array<char, 16384> UserRecordSpace{};

}  // namespace

bool SetReplyTimeout(std::uint32_t milliseconds) {
    ReplyTimeoutMilliseconds = milliseconds;
    return true;
}

bool ServerUserCheckAvailable() {
    return true;
}

ServerUserRule RequireServerUser(std::string_view user) {
    if (std::optional<uid_t> const number = UserNumber(user)) {
        RequiredServerUser = number;
        return ServerUserRule::Set;
    }
    if (user.empty() || user.size() >= UserName.size() || user.find('\0') != std::string_view::npos)
        return ServerUserRule::UnknownUser;
    std::copy(user.begin(), user.end(), UserName.begin());
    UserName[user.size()] = '\0';
    passwd record{};
    passwd* found = nullptr;
    if (::getpwnam_r(UserName.data(), &record, UserRecordSpace.data(), UserRecordSpace.size(), &found) != 0 ||
        found == nullptr)
        return ServerUserRule::UnknownUser;
    RequiredServerUser = found->pw_uid;
    return ServerUserRule::Set;
}

bool LastReplyEndedByCloseAlone() {
    return EndedByCloseAlone;
}

std::uint32_t CallPipeInto(char const* name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                           std::uint32_t waitMilliseconds) {
    reply.Clear();
    EndedByCloseAlone = false;
    PipeAddress address;
    switch (MapPipeName(name, address)) {
    case PipeAddressKind::Abstract:
    case PipeAddressKind::Path: break;
    case PipeAddressKind::Remote: return PipeResult::BadNetworkPath;
    case PipeAddressKind::TooLong: return PipeResult::NameTooLong;
    case PipeAddressKind::Empty: return PipeResult::InvalidName;
    }
    // A wait of 0 would mean "forever" to the socket layer.
    waitMilliseconds = std::max<std::uint32_t>(waitMilliseconds, 1);

    UniqueFd packet(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ConnectOutcome const viaPacket = Connect(packet, address, waitMilliseconds);
    if (viaPacket.Result == PipeResult::Success)
        return ExchangeMessages(packet.Get(), request, requestLength, reply);
    if (viaPacket.Error != EPROTOTYPE)
        return viaPacket.Result;

    UniqueFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ConnectOutcome const viaStream = Connect(stream, address, waitMilliseconds);
    if (viaStream.Result != PipeResult::Success)
        return viaStream.Result;
    return ExchangeStream(stream.Get(), request, requestLength, reply);
}

}  // namespace tarnek
