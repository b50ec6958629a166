#pragma once
// The values of the options that let the client speak to services written
// for other clients: the bytes that end each request, and the largest reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnek {

// A request end: "lf", "crlf", "nul" (in any letter case), or bytes in which a backslash starts
// an escape: \n \r \t \0 \\ or \x and two hexadecimal digits. Written into
// `bytes`; the number written, or nothing when the text is malformed or
// longer than `bytes`.
std::optional<std::size_t> ParseRequestEnd(std::string_view text, std::span<char> bytes);

// True when `text` is `name` (in small letters) in any letter case: the
// words of these options are read so.
bool SameWord(std::string_view text, std::string_view name);

// The longest request end, in bytes.
inline constexpr std::size_t LongestRequestEnd = 255;

// The reply limit without the option: the fixed reply buffer's room.
inline constexpr std::uint32_t LongestDefaultReply = 255;

// A reply limit: a whole number of bytes, or of KiB with K or of MiB with
// M behind it, from 255 to LargestReplyLimit. 0 when the text is not one.
std::uint32_t ParseReplyLimit(std::string_view text);

}  // namespace tarnek
