#pragma once
// errno values in words: the one source of error text for the client and
// the server on POSIX systems. Nothing here allocates, and ErrorText is safe
// in a signal handler where the C library says why without a locale
// (strerrordesc_np).

#include <array>
#include <string_view>

namespace tarnek {

// The C library's description of an errno value, as it stands ("No buffer
// space available"), from static storage and ended by a NUL, so that
// data() serves printf too; empty ("") for a number it does not know.
std::string_view ErrorText(int error);

// Room for one short wording (DescribeSystemError).
using ErrorTextRoom = std::array<char, 128>;

// Short lower-case wording of an errno value, for the end of an error line:
// our own words for the failures a user is likely to meet, else ErrorText
// with its first letter in lower case, else "unknown error N". The result
// lives in `room`, or in static storage.
std::string_view DescribeSystemError(int error, ErrorTextRoom& room);

}  // namespace tarnek
