#pragma once
// Receiving the one request message of a sequenced-packet connection.
//
// A zero-length message is a real, empty request, yet recvmsg returns 0 both
// for it and for a peer that closed without sending. They are told apart by
// control data: the receiving socket has SO_PASSCRED set (inherited from the
// listener), so every message arrives with SCM_CREDENTIALS, while the end of
// the connection brings none.

#include <cstddef>
#include <span>

#include "platform/posix/calls/SystemCall.h"

namespace tarnek {

enum class MessageOutcome {
    Received,   // `size` bytes of the request are in the buffer
    NotYet,     // nothing queued; wait until the socket is readable
    Ended,      // the peer closed without sending a request
    Truncated,  // the request is larger than the buffer
    Failed,     // the socket reported an error
};

// Receives one message into `buffer`. Descriptors a peer passes along with
// it (SCM_RIGHTS), where the kernel lets them through at all, are received
// with room for every one and closed away from the loop (CloseElsewhere.h): the
// server never uses them.
MessageOutcome ReceiveRequestMessage(int fd, std::span<char> buffer, std::size_t& size);

// read(2) of a stream socket whose bytes may come with descriptors: they
// are received and closed as above.
CallResult ReceiveStreamBytes(int fd, void* data, std::size_t size);

}  // namespace tarnek
