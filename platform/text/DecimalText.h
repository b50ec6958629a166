#pragma once
// Whole numbers as the programs write and read them: decimal digits, no
// sign, no padding. The digits go into a room the caller owns, so that it
// allocates nothing and needs no run-time library: the client's messages,
// its list of pipes and its history file name use it as the server does;
// every number on a command line is read by ReadDecimal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnek {

// Room for the digits of any 64-bit number (18446744073709551615).
using DecimalRoom = std::array<char, 20>;

// The digits of `value`, written at the end of `room`; the view is into it.
constexpr std::string_view DecimalText(std::uint64_t value, DecimalRoom& room) {
    std::size_t first = room.size();
    do {
        room[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {room.data() + first, room.size() - first};
}

// The decimal digits that `text` begins with, read as one number.
struct DecimalPrefix {
    std::uint64_t Value = 0;
    std::size_t Length = 0;  // how many digits were read (0: text does not begin with one)
    bool TooLarge = false;   // the digits stand for more than `largest`; reading stopped
};

// Reads digits from the start of `text` up to the first byte that is not
// one, or until the number passes `largest` (which must leave room for one
// more digit in 64 bits), so that no length of digits can overflow.
constexpr DecimalPrefix ReadDecimal(std::string_view text, std::uint64_t largest) {
    DecimalPrefix read;
    for (char const c : text) {
        if (c < '0' || c > '9')
            break;
        read.Value = read.Value * 10 + static_cast<std::uint64_t>(c - '0');
        ++read.Length;
        if (read.Value > largest) {
            read.TooLarge = true;
            break;
        }
    }
    return read;
}

// The whole of `text` as a number of at most `largest`; false for an empty
// text, a byte that is not a digit, or a larger number.
constexpr bool ReadWholeDecimal(std::string_view text, std::uint64_t largest, std::uint64_t& value) {
    DecimalPrefix const read = ReadDecimal(text, largest);
    if (read.TooLarge || read.Length == 0 || read.Length != text.size())
        return false;
    value = read.Value;
    return true;
}

}  // namespace tarnek
