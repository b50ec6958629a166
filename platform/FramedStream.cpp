#include "platform/FramedStream.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace tarnek {

namespace {

// The bytes read behind the last message: the next one's first.
constinit std::array<char, 16 * 1024> Pending{};
constinit std::size_t PendingStart = 0;
constinit std::size_t PendingEnd = 0;
constinit bool StreamEnded = false;

// Puts `bytes` of a message into `reply`, or counts them only once the
// reply's limit is reached (`over`).
void Keep(ReplyArea& reply, std::string_view bytes, bool& over) {
    while (!bytes.empty() && !over) {
        std::span<char> const room = reply.Room();
        if (room.empty()) {
            over = true;
            break;
        }
        std::size_t const taken = std::min(room.size(), bytes.size());
        std::copy_n(bytes.data(), taken, room.data());
        reply.Commit(static_cast<std::uint32_t>(taken));
        bytes.remove_prefix(taken);
    }
    reply.Discard(bytes.size());
}

}  // namespace

std::uint32_t ReceiveFramedMessage(ReplyFrame& frame, ReplyArea& reply, std::uint32_t waitMilliseconds, ByteRead read,
                                   MillisecondClock now) {
    reply.Clear();
    frame.Start();
    bool over = false;
    long long const end = waitMilliseconds > 0 ? now() + waitMilliseconds : 0;
    auto const outcome = [&] { return over ? PipeResult::MoreData : PipeResult::Success; };
    for (;;) {
        if (PendingStart < PendingEnd) {
            std::string_view const bytes(Pending.data() + PendingStart, PendingEnd - PendingStart);
            std::size_t const taken = frame.Take(bytes);
            Keep(reply, {bytes.data(), taken}, over);
            PendingStart += taken;
            if (frame.Complete())
                return outcome();
            continue;
        }
        if (StreamEnded)
            return reply.Seen() > 0 ? outcome() : PipeResult::BrokenPipe;
        // Quiet for the idle time once something came: the message is over.
        long long wait = -1;
        if (reply.Seen() > 0 && frame.IdleMilliseconds() > 0)
            wait = frame.IdleMilliseconds();
        bool limitFirst = false;
        if (end != 0) {
            long long const left = end - now();
            if (left <= 0)
                return PipeResult::Timeout;
            if (wait < 0 || left < wait) {
                wait = left;
                limitFirst = true;
            }
        }
        ByteReadOutcome const got = read(Pending.data(), Pending.size(), wait);
        switch (got.What) {
        case ByteReadOutcome::Kind::Bytes:
            PendingStart = 0;
            PendingEnd = got.Count;
            break;
        case ByteReadOutcome::Kind::Ended: StreamEnded = true; break;
        case ByteReadOutcome::Kind::Quiet:
            if (limitFirst)
                return PipeResult::Timeout;
            return outcome();
        case ByteReadOutcome::Kind::Failed: return got.Result;
        }
    }
}

bool FramedMessageHeld() {
    return PendingStart < PendingEnd || StreamEnded;
}

}  // namespace tarnek
