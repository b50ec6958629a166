#pragma once
// Descriptors a peer passes along a Unix-domain socket (SCM_RIGHTS). Taking
// one in is a risk of its own: when the last reference to a file goes, the
// kernel finishes closing it in the thread that let it go, and some files
// take as long to close as their sender chooses (a TCP socket with unsent
// data and SO_LINGER set waits out its linger time). So our sockets refuse
// them where the kernel can; where it cannot, whatever arrives is received
// with room for all of it and let go somewhere that may wait.

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace tarnek {

// The most descriptors one message can carry (the kernel's SCM_MAX_FD).
// Received with room for all of them, none is dropped by the kernel itself
// in the receiving thread.
inline constexpr std::size_t MostPassedDescriptors = 253;

// Room for a message's control data: its sender's credentials and the most
// descriptors it can carry.
inline constexpr std::size_t PassedControlRoom =
    CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * MostPassedDescriptors);

// Turns SO_PASSRIGHTS off: the kernel then refuses every message that
// carries descriptors to this socket (the sender's call fails with EPERM).
// A listening socket hands the setting on to every connection made to it
// from then on, and a message sent before the connection is accepted is
// refused too. False when the kernel has no such option (before Linux 6.16,
// ENOPROTOOPT) or the call fails: descriptors may then arrive. Whether a
// socket refuses them or its messages are taken care of is decided from
// this call alone (tests take the option away by preloading a library that
// makes it fail as an older kernel does).
bool RefusePassedDescriptors(int fd);

// Whether the socket refuses descriptors already (SO_PASSRIGHTS is off):
// for a socket made before we could say, such as a connection that waited
// in the queue of a listener systemd handed over.
bool RefusesPassedDescriptors(int fd);

// Calls `take(fd)` for every descriptor that `message` carries, within the
// control data the kernel filled in.
template <typename Take>
void ForEachPassedDescriptor(msghdr& message, Take take) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        auto const* start = static_cast<unsigned char const*>(message.msg_control);
        auto const offset = static_cast<std::size_t>(reinterpret_cast<unsigned char const*>(header) - start);
        if (header->cmsg_len < CMSG_LEN(0) || header->cmsg_len > message.msg_controllen - offset)
            return;
        std::size_t const count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        unsigned char const* data = CMSG_DATA(header);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
            take(fd);
        }
    }
}

}  // namespace tarnek
