#pragma once
// The values of the options that say where a reply ends over a stream:
// --reply-end, --reply-idle and --reply-length (--reply-until's pattern is
// the pattern library's to judge, at the start: LinePattern.h).

#include "platform/ReplyFrame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnek {

// A reply end: "blank" (in any letter case), an empty line; otherwise one
// or more bytes spelt as a request end is (ParseRequestEnd).
struct ReplyEndValue {
    bool Blank = false;
    std::size_t Length = 0;  // the bytes written, when not Blank
};
std::optional<ReplyEndValue> ParseReplyEnd(std::string_view text, std::span<char> bytes);

inline constexpr std::uint32_t LongestReplyIdle = 86400000;

// Whole milliseconds from 1 to LongestReplyIdle; 0 when the text is not one.
std::uint32_t ParseReplyIdle(std::string_view text);

// be32, le32 or be16, in any letter case.
std::optional<LengthForm> ParseLengthForm(std::string_view text);

}  // namespace tarnek
