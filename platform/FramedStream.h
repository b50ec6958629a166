#pragma once
// A session's messages over a byte stream: each one ends where the frame
// (ReplyFrame.h) says, and the bytes read behind it are the next one's, kept
// here until then. The same on every system; the system's part is one read
// that may wait (ByteRead). There is one session per run, so the bytes held
// are this piece's own static buffer.

#include "platform/NamedPipeCall.h"
#include "platform/ReplyArea.h"
#include "platform/ReplyFrame.h"

#include <cstddef>
#include <cstdint>

namespace tarnek {

// What one read of the stream found.
struct ByteReadOutcome {
    enum class Kind : std::uint8_t {
        Bytes,   // Count bytes came
        Ended,   // the server closed the stream
        Quiet,   // nothing came within the wait
        Failed,  // Result says why
    } What;
    std::size_t Count = 0;
    std::uint32_t Result = 0;
};

// Reads at most `room` bytes into `into`, waiting at most `waitMilliseconds`
// for the first of them (negative: without limit).
using ByteRead = ByteReadOutcome (*)(char* into, std::size_t room, long long waitMilliseconds);

// The system's monotonic clock, in milliseconds.
using MillisecondClock = long long (*)();

// The next message into `reply` (emptied first): Success, MoreData (over
// the reply's limit; the rest of the message was read and dropped), Timeout
// (`waitMilliseconds` passed first; 0: no limit), BrokenPipe (the server
// closed before the message began), or the read's failure. A server that
// closes ends the message that has begun; the next one finds the close.
std::uint32_t ReceiveFramedMessage(ReplyFrame& frame, ReplyArea& reply, std::uint32_t waitMilliseconds, ByteRead read,
                                   MillisecondClock now);

// Whether a message (or the close) is in hand already, read but not taken.
bool FramedMessageHeld();

}  // namespace tarnek
