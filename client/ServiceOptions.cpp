#include "client/ServiceOptions.h"

#include "platform/ReplyArea.h"

#include <algorithm>
#include <array>

namespace tarnek {

namespace {

struct NamedEnd {
    std::string_view Name;
    std::string_view Bytes;
};

// Lengths are given explicitly because a view made from "\0" alone would stop at the NUL and be
// empty.
constexpr std::array NamedEnds{
    NamedEnd{"lf", {"\n", 1}},
    NamedEnd{"crlf", {"\r\n", 2}},
    NamedEnd{"nul", {"\0", 1}},
};

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte an escape letter stands for; -1 for none.
int EscapedByte(char letter) {
    switch (letter) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '0': return '\0';
    case '\\': return '\\';
    default: return -1;
    }
}

}  // namespace

bool SameWord(std::string_view text, std::string_view name) {
    return std::equal(text.begin(), text.end(), name.begin(), name.end(), [](char typed, char small) {
        return typed == small || (typed >= 'A' && typed <= 'Z' && typed - 'A' + 'a' == small);
    });
}

std::optional<std::size_t> ParseRequestEnd(std::string_view text, std::span<char> bytes) {
    for (NamedEnd const& named : NamedEnds) {
        if (SameWord(text, named.Name)) {
            std::copy(named.Bytes.begin(), named.Bytes.end(), bytes.begin());
            return named.Bytes.size();
        }
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (count == bytes.size())
            return std::nullopt;
        if (text[i] != '\\') {
            bytes[count++] = text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        if (text[i] == 'x') {
            // Exactly two digits: "\x4" is a mistake, not a 0x04.
            if (i + 2 >= text.size())
                return std::nullopt;
            int const high = HexDigit(text[i + 1]);
            int const low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes[count++] = static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        int const escaped = EscapedByte(text[i]);
        if (escaped < 0)
            return std::nullopt;
        bytes[count++] = static_cast<char>(escaped);
    }
    return count;
}

std::uint32_t ParseReplyLimit(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Stopping here keeps the value small enough for the multiplications below not to overflow
        // 64 bits.
        if (value > LargestReplyLimit)
            return 0;
    }
    if (i == 0)
        return 0;
    // The size test comes first, so text[i] is not read past the end. "64K" gives 65536, while
    // "10KB" matches no branch but the last and is refused.
    if (i + 1 == text.size() && (text[i] == 'K' || text[i] == 'k'))
        value *= 1024;
    else if (i + 1 == text.size() && (text[i] == 'M' || text[i] == 'm'))
        value *= 1024 * 1024;
    else if (i != text.size())
        return 0;
    if (value < LongestDefaultReply || value > LargestReplyLimit)
        return 0;
    return static_cast<std::uint32_t>(value);
}

}  // namespace tarnek
