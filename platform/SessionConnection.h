#pragma once
// The one connection of a session (`tarnek -s`): opened once, then every
// request goes out over it and every message the server sends comes in
// over it, until either side closes it. A message of the server is one
// packet (a sequenced-packet socket, a message-mode pipe); a stream carries
// no frame of its own. There is one session per run, so its state is the
// platform's own (platform/<os>/SessionConnection.cpp), and it allocates
// nothing: messages go into the caller's ReplyArea, as a reply does.

#include "platform/NamedPipeCall.h"
#include "platform/ReplyArea.h"
#include "NativeHandle.h"

#include <cstdint>
#include <string_view>

namespace tarnek {

enum class SessionTransport : std::uint8_t {
    Messages,      // every message of the server is one reply: a frame of its own
    FramedStream,  // bytes, each reply ended by the rules' frame (ReplyFrame.h)
    Stream,        // bytes without a frame: no session can be held over it
};

// Connects to the pipe `name` as an exchange would (its rules checked
// first), and keeps the connection. Returns the result code; on success
// `transport` says what the connection carries. Over a stream, the rules'
// frame (kept until the end) tells where each message ends; bytes that
// came behind one are the next one's.
std::uint32_t OpenSession(std::string_view name, std::uint32_t waitMilliseconds, ExchangeRules const& rules,
                          ExchangeNotes& notes, SessionTransport& transport);

// Sends one request whole. BrokenPipe when the server has closed.
std::uint32_t SendSessionRequest(void const* request, std::uint32_t length);

// Receives the server's next message into `reply` (emptied first), waiting
// for it at most `waitMilliseconds` (0: without limit): Success, Timeout,
// MoreData (over the reply's limit: the message is gone), BrokenPipe (the
// server closed the session), or another failure.
std::uint32_t ReceiveSessionMessage(ReplyArea& reply, std::uint32_t waitMilliseconds, ExchangeNotes& notes);

// Whether the server has sent something (a message, or the close) that has
// not been received yet, looked at without waiting.
bool SessionMessageWaiting();

// What woke a wait for the next typed line.
enum class SessionWake : std::uint8_t {
    Input,    // standard input has something to read
    Message,  // the server sent something
    Failed,
};

// Waits until standard input or the session has something to read.
SessionWake AwaitInputOrMessage();

// The connection's handle, for a line editor that waits on it too (none
// while no session is open).
NativeHandle SessionHandle();

// Closes the connection (handing over what may carry passed descriptors).
void CloseSession();

}  // namespace tarnek
