#pragma once

#include <string_view>

namespace tarnek {

inline constexpr std::string_view QuitPrefix = "quit";

// True when the first four bytes of the NUL-terminated command are exactly
// "quit". The comparison stops at the first byte that differs, so it never
// reads past the command's NUL, which differs from every letter of "quit".
constexpr bool BeginsWithQuit(char const* command) {
    for (std::size_t i = 0; i < QuitPrefix.size(); ++i)
        if (command[i] != QuitPrefix[i])
            return false;
    return true;
}

}  // namespace tarnek
