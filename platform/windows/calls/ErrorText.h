#pragma once
// Windows error codes in words: the one source of error text for the client
// and the server on Windows. No C run-time and no heap: the words are
// written into room that the caller provides.

#include "platform/text/DecimalText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnek {

// Room for one error text. A system message that does not fit is given as
// "error N" instead.
using ErrorTextRoom = std::array<char, 256>;

// Short lower-case wording of a Windows error code, for the end of an error
// line: our own words for the failures a user is likely to meet (the words
// the Linux programs use for the same trouble), else the system's message,
// else "error N". The result lives in `room`, or in static storage.
std::string_view DescribeSystemError(std::uint32_t error, ErrorTextRoom& room);

// The system's own message for a Windows error code, shaped as
// TidySystemMessage shapes it ("error N" when the system has none).
std::string_view SystemErrorMessage(std::uint32_t error, ErrorTextRoom& room);

// The first `length` bytes of `room`, a message as the system words it
// ("Access is denied.\r\n"), shaped for the end of a line: trailing line
// ends, blanks and periods dropped, the first letter in lower case; when
// nothing is left, "error N" instead. Pure text, tested on every system.
constexpr std::string_view TidySystemMessage(ErrorTextRoom& room, std::size_t length, std::uint32_t error) {
    if (length > room.size())
        length = 0;
    while (length > 0 && (room[length - 1] == '\r' || room[length - 1] == '\n' || room[length - 1] == ' ' ||
                          room[length - 1] == '.'))
        --length;
    if (length > 0) {
        if (room[0] >= 'A' && room[0] <= 'Z')
            room[0] = static_cast<char>(room[0] - 'A' + 'a');
        return {room.data(), length};
    }
    constexpr std::string_view Prefix = "error ";
    DecimalRoom digits{};
    std::string_view const number = DecimalText(error, digits);
    std::size_t const start = room.size() - Prefix.size() - number.size();
    for (std::size_t i = 0; i < Prefix.size(); ++i)
        room[start + i] = Prefix[i];
    for (std::size_t i = 0; i < number.size(); ++i)
        room[start + Prefix.size() + i] = number[i];
    return {room.data() + start, room.size() - start};
}

}  // namespace tarnek
