#pragma once
// Where a long reply over a stream (or a byte-mode pipe) goes while the
// rest of it still comes: the exchange hands its bytes on a piece at a
// time and keeps only the rest in its area, so that a reply of any size
// needs a buffer, not its own size in memory. Set by the caller for
// replies that are written as they come (--raw, -m).

#include "platform/ReplyArea.h"

#include <cstdint>
#include <string_view>

namespace tarnek {

struct ReplySink {
    void (*Write)(void* context, std::string_view bytes) = nullptr;
    void* Context = nullptr;
};

// The bytes a reply area holds before they are handed on: its first mapping.
inline constexpr std::uint32_t ReplySinkPiece = 64 * 1024;

// Hands the area's bytes on to `sink` once they fill a piece (the area
// then holds none); nothing without a sink.
inline void PassOnReply(ReplySink const* sink, ReplyArea& reply) {
    if (sink == nullptr || reply.Length() < ReplySinkPiece)
        return;
    sink->Write(sink->Context, reply.Bytes());
    reply.Drain();
}

}  // namespace tarnek
