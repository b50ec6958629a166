#pragma once
// How text from outside (a pipe name, a user's word) is shown on a terminal,
// by the client and the server alike: valid UTF-8 text as it stands, every
// other byte as \xHH (capital hex digits). So a name can neither move the
// cursor, change the terminal's state nor end a line early, in any locale:
// C0 controls, DEL, C1 controls as bytes and as code points U+0080..U+009F,
// and bytes that are not valid UTF-8 are all escaped. A backslash stays as
// it is: \PIPE\ECHO is shown as it was given.
//
// It allocates nothing: the pieces go to a writer the caller gives.

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnek {

// The number of bytes at the start of `text` (not empty) that are shown as
// they stand: 1 for a printable ASCII character, the length of the UTF-8
// sequence of one code point that is not a control (overlong forms,
// surrogates and code points above U+10FFFF are not valid); 0 when the
// first byte is escaped.
constexpr std::size_t PlainCharacterLength(std::string_view text) {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    std::size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1Fu, smallest = 0xA0;  // U+0080..U+009F are C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        point = (point << 6) | (byte(i) & 0x3Fu);
    }
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// The hexadecimal digits of every escape the programs write, in one letter
// case: capitals.
inline constexpr std::string_view HexDigits = "0123456789ABCDEF";

// The four characters \xHH that show `byte`.
constexpr std::array<char, 4> EscapedByte(unsigned char byte) {
    return {'\\', 'x', HexDigits[byte >> 4], HexDigits[byte & 0xF]};
}

// Calls write(piece) with the pieces of `text` as shown, in order: runs of
// text that stand as they are, and \xHH for each byte that is escaped.
template <typename Write>
void EscapeForTerminal(std::string_view text, Write&& write) {
    while (!text.empty()) {
        std::size_t plain = 0;
        for (std::size_t length; plain < text.size() && (length = PlainCharacterLength(text.substr(plain))) != 0;)
            plain += length;
        if (plain != 0)
            write(text.substr(0, plain));
        if (plain == text.size())
            return;
        std::array<char, 4> const escaped = EscapedByte(static_cast<unsigned char>(text[plain]));
        write(std::string_view(escaped.data(), escaped.size()));
        text.remove_prefix(plain + 1);
    }
}

}  // namespace tarnek
