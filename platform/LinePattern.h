#pragma once
// The pattern of --reply-until: a POSIX extended regular expression,
// compiled once at the start by the system's own pattern library and
// tried on each line of a reply (ReplyFrame's LineTest).

#include <cstddef>
#include <string_view>

namespace tarnek {

enum class LinePatternResult : unsigned char {
    Compiled,      // MatchesLinePattern tries it from now on
    Invalid,       // the library refuses it; the words say why
    TooLong,       // longer than LongestLinePattern
    NotAvailable,  // this system has no pattern library the client may use
};

inline constexpr std::size_t LongestLinePattern = 1023;

// Compiles `pattern` for the whole run. On Invalid, `why` holds the
// library's words for it, valid until the next call.
LinePatternResult CompileLinePattern(std::string_view pattern, std::string_view& why);

// Whether the compiled pattern matches somewhere in `line` (its bytes, a
// NUL right behind them; the match sees the bytes before a NUL inside).
bool MatchesLinePattern(char const* line, std::size_t length);

}  // namespace tarnek
