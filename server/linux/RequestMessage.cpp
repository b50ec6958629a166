/*
 * Takes one message from a socket without waiting and sorts the result into an outcome, storing a
 * size only for a message that was received untruncated. Control data is dealt with before the
 * size is judged, so passed descriptors are closed even when the message is then rejected as
 * truncated.
 */
#include "server/linux/RequestMessage.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include "platform/posix/Transfer.h"
#include "platform/posix/UniqueFd.h"

namespace tarnek {

namespace {

// Room for the credentials and a handful of passed descriptors. Descriptors
// that do not fit are discarded by the kernel (MSG_CTRUNC), never installed.
constexpr std::size_t PassedDescriptorRoom = 16;
constexpr std::size_t ControlRoom =
    CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * PassedDescriptorRoom);

// Closes every descriptor the message carried; true when it carried any
// control data at all.
bool DropControlData(msghdr& message) {
    bool any = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        any = true;
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        auto const* start = static_cast<unsigned char const*>(message.msg_control);
        auto const offset = static_cast<std::size_t>(reinterpret_cast<unsigned char const*>(header) - start);
        // A length shorter than a header or running past the control buffer ends the walk, since
        // the count below would underflow or the loop read beyond the data.
        if (header->cmsg_len < CMSG_LEN(0) || header->cmsg_len > message.msg_controllen - offset)
            break;
        // With 4-byte ints, three descriptors leave 12 bytes after the header, so the count is 3.
        std::size_t const count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        unsigned char const* data = CMSG_DATA(header);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
            CloseDescriptor(fd);
        }
    }
    return any;
}

}  // namespace

MessageOutcome ReceiveRequestMessage(int fd, std::span<char> buffer, std::size_t& size) {
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) unsigned char control[ControlRoom];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    CallResult const received = ReceiveMessage(fd, message, MSG_DONTWAIT);
    if (!received.Ok())
        return received.Error == EAGAIN ? MessageOutcome::NotYet : MessageOutcome::Failed;
    // DropControlData stands first so that the short circuit can never skip closing descriptors.
    bool const hadControl = DropControlData(message) || (message.msg_flags & MSG_CTRUNC) != 0;
    // No bytes but some control data is an empty message, not the end.
    if (received.Value == 0 && !hadControl)
        return MessageOutcome::Ended;
    if ((message.msg_flags & MSG_TRUNC) != 0)
        return MessageOutcome::Truncated;
    size = static_cast<std::size_t>(received.Value);
    return MessageOutcome::Received;
}

}  // namespace tarnek
