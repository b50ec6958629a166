#pragma once
// Moving whole texts and single messages through descriptors.

#include "platform/posix/calls/SystemCall.h"

#include <cstddef>
#include <string_view>

#include <sys/socket.h>

namespace tarnek {

// Writes all of `bytes` with write(2), continuing after partial writes.
// Value is the number of bytes written. A write that fails ends it with that
// call's error; one that moves nothing ends it with EIO, since trying again
// could spin forever.
CallResult WriteAll(int fd, std::string_view bytes);

// As WriteAll, with send(2) and MSG_NOSIGNAL: a peer that has gone is an
// EPIPE, never a SIGPIPE.
CallResult SendAll(int fd, std::string_view bytes);

// recvmsg(2) of one message into what `message` describes. MSG_CMSG_CLOEXEC
// is always added, so that a descriptor a peer passes along never reaches a
// program we start.
CallResult ReceiveMessage(int fd, msghdr& message, int flags);

// One message into `buffer`, and its sender's address into `address`
// (`addressLength` in: its room; out: the address's length, 0 when there is
// none), with no room for control data. `flags` receives msghdr's flags
// (MSG_TRUNC: the message was longer than the buffer).
CallResult ReceiveWithAddress(int fd, void* buffer, std::size_t capacity, void* address, socklen_t& addressLength,
                              int& flags);

// One message of a connected Unix-domain socket, received into `buffer`
// with room for its sender's address and none for control data (a
// descriptor passed along is discarded by the kernel). Both an empty message
// and the end of the connection receive 0 bytes; only a message comes with
// its sender's address (a server's accepted socket shares the address of its
// listener), which tells them apart.
struct ReceivedMessage {
    CallResult Outcome;      // Value: the message's length
    bool FromSender = false; // it came with its sender's address
    bool Truncated = false;  // longer than the buffer: the rest is lost
};
ReceivedMessage ReceiveFromSender(int fd, void* buffer, std::size_t capacity);

}  // namespace tarnek
