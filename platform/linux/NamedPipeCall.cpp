// The named-pipe exchange over Unix-domain sockets. The name is mapped to an
// address by MapPipeName. A sequenced-packet socket carries the request and
// the reply as one message each; a stream socket, met at a file-system path,
// carries the request, then an end of writing, and the reply is every byte
// until the server closes.

#include "platform/NamedPipeCall.h"

#include "platform/linux/PipeAddress.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/Transfer.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <string_view>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarnek {

namespace {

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

std::uint32_t ExchangeMessages(int fd, void const* request, std::uint32_t requestLength, void* reply,
                               std::uint32_t replyCapacity, std::uint32_t* replyLength) {
    CallResult const sent = Call([&] { return ::send(fd, request, requestLength, MSG_NOSIGNAL); });
    if (sent.Failed())
        return ResultOfTransferError(sent.Error);

    // Both an empty reply and the end of the connection receive 0 bytes.
    // A real message comes with its sender's address, and the server's end
    // of the connection always has one (an accepted socket shares the
    // address of the listener it came from); the end of the connection
    // comes with none. There is no room for control data, so descriptors
    // a server might pass along are discarded by the kernel, never ours.
    iovec space{reply, replyCapacity};
    sockaddr_un sender{};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &space;
    message.msg_iovlen = 1;
    CallResult const received = ReceiveMessage(fd, message, 0);
    if (received.Failed())
        return ResultOfTransferError(received.Error);
    if (message.msg_flags & MSG_TRUNC)
        return PipeResult::MoreData;
    if (received.Value == 0 && message.msg_namelen == 0)
        return PipeResult::BrokenPipe;
    *replyLength = static_cast<std::uint32_t>(received.Value);
    return PipeResult::Success;
}

std::uint32_t ExchangeStream(int fd, void const* request, std::uint32_t requestLength, void* reply,
                             std::uint32_t replyCapacity, std::uint32_t* replyLength) {
    CallResult const sent = SendAll(fd, std::string_view(static_cast<char const*>(request), requestLength));
    if (sent.Failed())
        return ResultOfTransferError(sent.Error);
    if (Call([&] { return ::shutdown(fd, SHUT_WR); }).Failed())
        return PipeResult::BrokenPipe;

    auto* in = static_cast<char*>(reply);
    std::uint32_t got = 0;
    for (;;) {
        // Once the capacity is full, one more byte decides between a reply
        // that fits exactly and one that is too long.
        char extra = 0;
        bool const full = got == replyCapacity;
        CallResult const read = Call([&] {
            return full ? ::recv(fd, &extra, 1, 0) : ::recv(fd, in + got, replyCapacity - got, 0);
        });
        if (read.Failed())
            return ResultOfTransferError(read.Error);
        if (read.Value == 0)
            break;
        if (full)
            return PipeResult::MoreData;
        got += static_cast<std::uint32_t>(read.Value);
    }
    *replyLength = got;
    return PipeResult::Success;
}

}  // namespace

std::uint32_t DosCallNPipe(char const* name, void const* request, std::uint32_t requestLength, void* reply,
                           std::uint32_t replyCapacity, std::uint32_t* replyLength, std::uint32_t waitMilliseconds) {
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
        return ExchangeMessages(packet.Get(), request, requestLength, reply, replyCapacity, replyLength);
    if (viaPacket.Error != EPROTOTYPE)
        return viaPacket.Result;

    UniqueFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ConnectOutcome const viaStream = Connect(stream, address, waitMilliseconds);
    if (viaStream.Result != PipeResult::Success)
        return viaStream.Result;
    return ExchangeStream(stream.Get(), request, requestLength, reply, replyCapacity, replyLength);
}

}  // namespace tarnek
