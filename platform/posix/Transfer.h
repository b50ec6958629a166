#pragma once
// Moving whole texts and single messages through descriptors.

#include "platform/posix/SystemCall.h"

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

}  // namespace tarnek
