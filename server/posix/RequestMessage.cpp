#include "server/posix/RequestMessage.h"

#include <cerrno>

#include <sys/socket.h>

#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"
#include "server/posix/CloseElsewhere.h"

namespace tarnek {

namespace {

// Receives into `part` with room for the credentials and every descriptor
// one message can carry, so that the kernel never drops one itself here;
// holds each descriptor to be closed elsewhere. `hadControl`: the message came
// with control data of any kind.
CallResult ReceiveWithControl(int fd, iovec& part, int& flags, bool& hadControl) {
    alignas(cmsghdr) unsigned char control[PassedControlRoom];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    CallResult const received = ReceiveMessage(fd, message, MSG_DONTWAIT);
    flags = received.Ok() ? message.msg_flags : 0;
    hadControl = received.Ok() && (message.msg_controllen > 0 || (message.msg_flags & MSG_CTRUNC) != 0);
    if (received.Ok())
        ForEachPassedDescriptor(message, [](int passed) { CloseElsewhere(UniqueFd(passed)); });
    return received;
}

}  // namespace

MessageOutcome ReceiveRequestMessage(int fd, std::span<char> buffer, std::size_t& size) {
    iovec part{buffer.data(), buffer.size()};
    int flags = 0;
    bool hadControl = false;
    CallResult const received = ReceiveWithControl(fd, part, flags, hadControl);
    if (!received.Ok())
        return received.Error == EAGAIN ? MessageOutcome::NotYet : MessageOutcome::Failed;
    if (received.Value == 0 && !hadControl)
        return MessageOutcome::Ended;
    if ((flags & MSG_TRUNC) != 0)
        return MessageOutcome::Truncated;
    size = static_cast<std::size_t>(received.Value);
    return MessageOutcome::Received;
}

CallResult ReceiveStreamBytes(int fd, void* data, std::size_t size) {
    iovec part{data, size};
    int flags = 0;
    bool hadControl = false;
    return ReceiveWithControl(fd, part, flags, hadControl);
}

}  // namespace tarnek
