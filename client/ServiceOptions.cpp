#include "client/ServiceOptions.h"

#include "platform/ReplyArea.h"
#include "platform/text/DecimalText.h"

#include <algorithm>
#include <array>

namespace tarnek {

namespace {

struct NamedEnd {
    std::string_view Name;
    std::string_view Bytes;
};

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

namespace {

// Decodes a request end, handing each byte to `put`; the number of bytes,
// or nothing when the text is malformed. Named ends are decoded too.
template <typename Put>
std::optional<std::size_t> DecodeRequestEnd(std::string_view text, Put put) {
    for (NamedEnd const& named : NamedEnds) {
        if (SameWord(text, named.Name)) {
            for (std::size_t i = 0; i < named.Bytes.size(); ++i)
                put(i, named.Bytes[i]);
            return named.Bytes.size();
        }
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            put(count++, text[i]);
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
            put(count++, static_cast<char>(high * 16 + low));
            i += 2;
            continue;
        }
        int const escaped = EscapedByte(text[i]);
        if (escaped < 0)
            return std::nullopt;
        put(count++, static_cast<char>(escaped));
    }
    return count;
}

// A size: a whole number of bytes, or of KiB with K or of MiB with M behind
// it, from `lowest` to `highest`; nothing when the text is not one.
std::optional<std::uint32_t> ParseSize(std::string_view text, std::uint64_t lowest, std::uint64_t highest) {
    DecimalPrefix const read = ReadDecimal(text, highest);
    if (read.TooLarge || read.Length == 0)
        return std::nullopt;
    std::uint64_t value = read.Value;
    std::size_t const i = read.Length;
    if (i + 1 == text.size() && (text[i] == 'K' || text[i] == 'k'))
        value *= 1024;
    else if (i + 1 == text.size() && (text[i] == 'M' || text[i] == 'm'))
        value *= 1024 * 1024;
    else if (i != text.size())
        return std::nullopt;
    if (value < lowest || value > highest)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::size_t> ParseRequestEnd(std::string_view text, std::span<char> bytes) {
    std::optional<std::size_t> const count =
        DecodeRequestEnd(text, [&](std::size_t at, char byte) {
            if (at < bytes.size())
                bytes[at] = byte;
        });
    if (!count || *count > bytes.size())
        return std::nullopt;
    return count;
}

std::optional<std::size_t> RequestEndSize(std::string_view text) {
    return DecodeRequestEnd(text, [](std::size_t, char) {});
}

std::uint32_t ParseReplyLimit(std::string_view text) {
    return ParseSize(text, LongestDefaultReply, LargestReplyLimit).value_or(0);
}

std::uint32_t ParseRequestLimit(std::string_view text) {
    return ParseSize(text, 1, LargestRequestLimit).value_or(0);
}

}  // namespace tarnek
