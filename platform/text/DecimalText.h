#pragma once
// Whole numbers as the programs write them: decimal digits, no sign, no
// padding. The digits go into a room the caller owns, so that it allocates
// nothing and needs no run-time library: the client's messages, its list of
// pipes and its history file name use it as the server does.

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

}  // namespace tarnek
