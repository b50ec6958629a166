// A session's connection over a Unix-domain socket. The connect is the
// exchange's (a packet socket first, a stream socket where the address holds
// one); each message of the server is received as a packet reply is, with
// the same custody of passed descriptors (PipeConnectionParts.h).

#include "platform/SessionConnection.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/PassedHandOver.h"
#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/PipeConnectionParts.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnek {

namespace {

constinit int SessionFd = -1;
constinit bool RefusesDescriptors = false;

UniqueFd OpenSocket(int type, bool& refuses) {
    UniqueFd socket;
    (void)Socket(AF_UNIX, type | SOCK_CLOEXEC, socket);
    refuses = socket.IsOpen() && RefusePassedDescriptors(socket.Get());
    return socket;
}

// Keeps `socket` as the session's.
void Keep(UniqueFd& socket, bool refuses) {
    SessionFd = socket.Release();
    RefusesDescriptors = refuses;
}

// Waits until the session's socket is readable, at most `milliseconds`
// (negative: without limit); true when it is.
std::uint32_t AwaitReadable(int milliseconds) {
    pollfd watched{SessionFd, POLLIN, 0};
    for (;;) {
        CallResult const ready = Call("poll", [&] { return ::poll(&watched, 1, milliseconds); });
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
    ConnectOutcome const viaPacket = Connect(packet, address, waitMilliseconds);
    if (viaPacket.Result == PipeResult::Success) {
        std::uint32_t result = PipeResult::Success;
        if (kind == PipeAddressKind::Abstract)
            result = CheckTwin(packet.Get(), address, notes);
        if (result == PipeResult::Success)
            result = CheckServerUser(packet.Get(), rules);
        if (result != PipeResult::Success) {
            FinishConnection(packet, refuses);
            return result;
        }
        transport = SessionTransport::Messages;
        Keep(packet, refuses);
        return PipeResult::Success;
    }
    bool const mayBeStream = kind == PipeAddressKind::Abstract && name.starts_with('@');
    if (viaPacket.Error != EPROTOTYPE && !(mayBeStream && viaPacket.Error == ECONNREFUSED))
        return viaPacket.Result;
    FinishConnection(packet, refuses);

    UniqueFd stream = OpenSocket(SOCK_STREAM, refuses);
    ConnectOutcome const viaStream = Connect(stream, address, waitMilliseconds);
    if (viaStream.Result != PipeResult::Success)
        return viaStream.Result;
    notes.OverStream = true;
    if (std::uint32_t const checked = CheckServerUser(stream.Get(), rules); checked != PipeResult::Success) {
        FinishConnection(stream, refuses);
        return checked;
    }
    transport = SessionTransport::Stream;
    Keep(stream, refuses);
    return PipeResult::Success;
}

std::uint32_t SendSessionRequest(void const* request, std::uint32_t length) {
    CallResult const sent = Call("send", [&] { return ::send(SessionFd, request, length, MSG_NOSIGNAL); });
    if (sent.Failed())
        return ResultOfTransferError(sent.Error);
    return PipeResult::Success;
}

std::uint32_t ReceiveSessionMessage(ReplyArea& reply, std::uint32_t waitMilliseconds, ExchangeNotes& notes) {
    reply.Clear();
    notes.EndedByCloseAlone = false;
    notes.Why = {};
    if (std::uint32_t const awaited = AwaitReadable(waitMilliseconds > 0 ? static_cast<int>(waitMilliseconds) : -1);
        awaited != PipeResult::Success)
        return awaited;
    return ReceiveMessageReply(SessionFd, reply, notes, true);
}

bool SessionMessageWaiting() {
    return SessionFd >= 0 && AwaitReadable(0) == PipeResult::Success;
}

SessionWake AwaitInputOrMessage() {
    pollfd watched[2]{{STDIN_FILENO, POLLIN, 0}, {SessionFd, POLLIN, 0}};
    for (;;) {
        CallResult const ready = Call("poll", [&] { return ::poll(watched, 2, -1); });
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
