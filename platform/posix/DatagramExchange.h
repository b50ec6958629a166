#pragma once
// The exchange with a datagram socket (SOCK_DGRAM) at a socket path. There
// is no connection to the server: the request is one datagram, sent from a
// socket of the client's own bound in a private directory
// (ReplyDirectory.h), and the reply is the next datagram that comes back.
// The client's socket is connected to the server's, so the kernel takes no
// datagram to it from any other sender: nothing but that server can answer.
// What stands for the server is its path alone: a datagram socket tells
// nothing of the process behind it, so --server-user checks the user that
// owns the socket file.

#include "platform/NamedPipeCall.h"
#include "platform/ReplyArea.h"
#include "platform/posix/names/PipeAddress.h"

#include <cstdint>

namespace tarnek {

// How long a datagram exchange waits for its reply when no reply timeout
// is set: a lost datagram, or a service that never answers, would otherwise
// keep the client waiting for ever.
inline constexpr std::uint32_t DatagramReplyWaitMilliseconds = 5000;

// One exchange with the datagram socket at `address` (a path), as
// CallPipeInto's: `waitMilliseconds` bounds the wait for room in the
// server's queue, `rules` the wait for the reply (or, with NoReply, the
// exchange ends once the request is out).
std::uint32_t ExchangeDatagram(PipeAddress const& address, void const* request, std::uint32_t requestLength,
                               ReplyArea& reply, std::uint32_t waitMilliseconds, ExchangeRules const& rules,
                               ExchangeNotes& notes);

}  // namespace tarnek
