#pragma once
// The program-wide buffers of the client. Each holds at most 255 bytes of
// text and a NUL behind them; their storage is static and lives for the
// whole run.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnek {

inline constexpr std::size_t TextBufferSize = 256;
inline constexpr std::size_t LongestText = TextBufferSize - 1;

using TextBuffer = std::array<char, TextBufferSize>;

// Filled once by the command loop from the first argument word.
extern TextBuffer PipeName;
// Rewritten by every read of a command.
extern TextBuffer CommandBuffer;
// Filled by the pipe transaction; NUL-terminated only after a success.
extern TextBuffer ReplyBuffer;
extern std::uint32_t ReplyLength;
extern std::uint32_t LastPipeResult;

}  // namespace tarnek
