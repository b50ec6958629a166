#pragma once
// The client's buffers. Their storage is static: the start-up defines one
// set for the whole run and hands it to the command loop, which hands each
// piece to the part that works on it; nothing else reaches them. A test or
// a fuzz target owns a set of its own.

#include "client/ServiceOptions.h"

#include <array>
#include <cstddef>

namespace tarnek {

inline constexpr std::size_t TextBufferSize = 256;
inline constexpr std::size_t LongestText = TextBufferSize - 1;

// At most 255 bytes of text and a NUL behind them.
using TextBuffer = std::array<char, TextBufferSize>;

struct ClientBuffers {
    // Filled once by the command loop from the first argument word.
    TextBuffer PipeName;
    // Rewritten by every read of a command.
    TextBuffer CommandBuffer;
    // Filled by the pipe transaction; NUL-terminated only after a success.
    TextBuffer ReplyBuffer;
    // The bytes that end every request, when an option names them.
    std::array<char, LongestRequestEnd> RequestEnd;
    // A request put together from a command and the request end.
    std::array<char, LongestText + LongestRequestEnd> Request;
};

}  // namespace tarnek
