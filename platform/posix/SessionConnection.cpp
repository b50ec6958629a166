// A session's connection over a Unix-domain socket. The connect is the
// exchange's (a packet socket first, a stream socket where the address holds
// one); each message of the server is received as a packet reply is, with
// the same custody of passed descriptors (PipeConnectionParts.h).

#include "platform/SessionConnection.h"

#include "platform/FramedStream.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/PassedHandOver.h"
#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/PipeConnectionParts.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarnek {

namespace {

constinit int SessionFd = -1;
constinit bool RefusesDescriptors = false;

// A framed stream's frame (FramedStream.h keeps its bytes), and the notes
// a read fills in.
constinit ReplyFrame* Frame = nullptr;
constinit ExchangeNotes* ReadNotes = nullptr;

long long MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One read of the session's stream (ByteRead). Without a wait the read
// itself waits.
ByteReadOutcome ReadStream(char* into, std::size_t room, long long waitMilliseconds) {
    using Kind = ByteReadOutcome::Kind;
    if (waitMilliseconds >= 0) {
        pollfd watched{SessionFd, POLLIN, 0};
        CallResult const ready = PollRetried(&watched, 1, static_cast<int>(waitMilliseconds));
        if (ready.Failed())
            return {Kind::Failed, 0, PipeResult::GeneralFailure};
        if (ready.Value == 0)
            return {Kind::Quiet};
    }
    CallResult const read = ReceiveReply(SessionFd, into, room).Outcome;
    if (read.Failed())
        return {Kind::Failed, 0, ResultOfTransferError(read.Error)};
    if (ReplyCarriedDescriptors(*ReadNotes))
        return {Kind::Failed, 0, PipeResult::GeneralFailure};
    if (read.Value == 0)
        return {Kind::Ended};
    return {Kind::Bytes, static_cast<std::size_t>(read.Value)};
}

UniqueFd OpenSocket(int type, bool& refuses) {
    UniqueFd socket;
    (void)Socket(AF_UNIX, type | SOCK_CLOEXEC, socket);
    refuses = socket.IsOpen() && RefusePassedDescriptors(socket.Get());
    return socket;
}

// Keeps `socket` as the session's. The connect's send timeout is lifted:
// a later request may meet a full socket while the server is busy, and
// waits for room as long as it takes.
void KeepSocket(UniqueFd& socket, bool refuses) {
    timeval const none{};
    (void)SetSocketOption(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    SessionFd = socket.Release();
    RefusesDescriptors = refuses;
}

// Waits until the session's socket is readable, at most `milliseconds`
// (negative: without limit); true when it is.
std::uint32_t AwaitReadable(int milliseconds) {
    pollfd watched{SessionFd, POLLIN, 0};
    for (;;) {
        CallResult const ready = PollRetried(&watched, 1, milliseconds);
        if (ready.Ok())
            return ready.Value > 0 ? PipeResult::Success : PipeResult::Timeout;
        if (ready.Error != EINTR)
            return PipeResult::GeneralFailure;
    }
}

}  // namespace

std::uint32_t OpenSession(std::string_view name, std::uint32_t waitMilliseconds, ExchangeRules const& rules,
                          ExchangeNotes& notes, SessionTransport& transport) {
    notes.Why = {};
    notes.OverStream = false;
    PipeAddress address;
    PipeAddressKind const kind = MapPipeName(name, address);
    if (std::uint32_t const usable = CheckAddress(kind); usable != PipeResult::Success)
        return usable;
    waitMilliseconds = std::max<std::uint32_t>(waitMilliseconds, 1);

    bool refuses = false;
    UniqueFd packet = OpenSocket(SOCK_SEQPACKET, refuses);
    ConnectOutcome const viaPacket = ConnectWithin(packet, address, waitMilliseconds);
    if (viaPacket.Result == PipeResult::Success) {
        std::uint32_t result = PipeResult::Success;
        if (kind == PipeAddressKind::Abstract)
            result = CheckTwin(packet.Get(), address, notes);
        if (result == PipeResult::Success)
            result = CheckServerUser(packet.Get(), rules, notes);
        if (result != PipeResult::Success) {
            FinishConnection(packet, refuses);
            return result;
        }
        transport = SessionTransport::Messages;
        KeepSocket(packet, refuses);
        return PipeResult::Success;
    }
    bool const mayBeStream = kind == PipeAddressKind::Abstract && name.starts_with('@');
    if (viaPacket.Error != EPROTOTYPE && !(mayBeStream && viaPacket.Error == ECONNREFUSED))
        return viaPacket.Result;
    FinishConnection(packet, refuses);

    UniqueFd stream = OpenSocket(SOCK_STREAM, refuses);
    ConnectOutcome const viaStream = ConnectWithin(stream, address, waitMilliseconds);
    if (viaStream.Result != PipeResult::Success)
        return viaStream.Result;
    notes.OverStream = true;
    if (std::uint32_t const checked = CheckServerUser(stream.Get(), rules, notes); checked != PipeResult::Success) {
        FinishConnection(stream, refuses);
        return checked;
    }
    bool const framed = rules.Frame != nullptr && rules.Frame->Framed();
    transport = framed ? SessionTransport::FramedStream : SessionTransport::Stream;
    if (framed)
        Frame = rules.Frame;
    KeepSocket(stream, refuses);
    return PipeResult::Success;
}

std::uint32_t SendSessionRequest(void const* request, std::uint32_t length) {
    // A packet session's request is one message, an empty one too; a
    // stream's goes out whole, however many sends it takes.
    CallResult const sent = Frame == nullptr
                                ? SendWith(SessionFd, request, length, MSG_NOSIGNAL)
                                : SendAll(SessionFd, std::string_view(static_cast<char const*>(request), length));
    if (sent.Failed())
        return ResultOfTransferError(sent.Error);
    return PipeResult::Success;
}

std::uint32_t ReceiveSessionMessage(ReplyArea& reply, std::uint32_t waitMilliseconds, ExchangeNotes& notes) {
    reply.Clear();
    notes.EndedByCloseAlone = false;
    notes.Why = {};
    if (Frame != nullptr) {
        ReadNotes = &notes;
        return ReceiveFramedMessage(*Frame, reply, waitMilliseconds, ReadStream, MonotonicMilliseconds);
    }
    // Without a limit the receive itself waits.
    if (waitMilliseconds > 0)
        if (std::uint32_t const awaited = AwaitReadable(static_cast<int>(waitMilliseconds));
            awaited != PipeResult::Success)
            return awaited;
    return ReceiveMessageReply(SessionFd, reply, notes, true);
}

bool SessionMessageWaiting() {
    if (Frame != nullptr && FramedMessageHeld())
        return true;
    return SessionFd >= 0 && AwaitReadable(0) == PipeResult::Success;
}

SessionWake AwaitInputOrMessage() {
    if (SessionMessageWaiting())
        return SessionWake::Message;
    pollfd watched[2]{{STDIN_FILENO, POLLIN, 0}, {SessionFd, POLLIN, 0}};
    for (;;) {
        CallResult const ready = PollRetried(watched, 2, -1);
        if (ready.Failed()) {
            if (ready.Error == EINTR)
                continue;
            return SessionWake::Failed;
        }
        // The server first: what it sent belongs above the line being typed.
        if (watched[1].revents != 0)
            return SessionWake::Message;
        return SessionWake::Input;
    }
}

NativeHandle SessionHandle() {
    return SessionFd;
}

void CloseSession() {
    if (SessionFd < 0)
        return;
    UniqueFd socket(SessionFd);
    SessionFd = -1;
    FinishConnection(socket, RefusesDescriptors);
}

}  // namespace tarnek
