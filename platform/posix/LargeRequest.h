#pragma once
// What a request larger than any command needs from its socket. A command
// and its request end (510 bytes at most) always fit a fresh connection's
// send buffer, so such a request goes out without waiting, and its socket is
// left as the exchange set it up. A file's request may not fit: over a
// packet socket the send buffer must hold the whole message, and over a
// stream the write must be free to wait for the server to read.

#include "platform/NamedPipeCall.h"

#include <cstdint>

namespace tarnek {

// The longest request that is sent as every command is.
inline constexpr std::uint32_t LongestSmallRequest = 510;

// Before a request of `length` bytes goes out on the connected socket `fd`
// (`packet`: a message socket): a message socket's send buffer is raised to
// hold it, as far as the system lets it; a stream's write waits as long as
// the reply may (the rules' reply timeout; without one, for good) instead
// of the moment the connection was given. Nothing for a small request.
void PrepareRequestSocket(int fd, std::uint32_t length, bool packet, ExchangeRules const& rules);

// The result of a send of a request of `length` bytes that failed with
// `error`, for the errors that only a large request meets; with Why set in
// `notes`. PipeResult::Success when `error` is none of those.
std::uint32_t LargeRequestFailure(int error, std::uint32_t length, ExchangeRules const& rules, ExchangeNotes& notes);

}  // namespace tarnek
