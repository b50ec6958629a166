#pragma once
// The local pipe namespace, the same on every system: a name whose first six
// bytes are \PIPE\ in any letter case is a pipe on this machine.

#include <cstddef>
#include <string_view>

namespace tarnek {

inline constexpr std::string_view LocalPipePrefix = "\\PIPE\\";

constexpr char ToCapital(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool IsLocalPipeName(std::string_view name) {
    if (name.size() < LocalPipePrefix.size())
        return false;
    for (std::size_t i = 0; i < LocalPipePrefix.size(); ++i)
        if (ToCapital(name[i]) != LocalPipePrefix[i])
            return false;
    return true;
}

}  // namespace tarnek
