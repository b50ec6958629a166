#pragma once
// The words that begin every line a program writes about itself on standard
// error (and the server's one line on standard output), each written here
// alone: scripts and people search for them.

#include <string_view>

namespace tarnek {

inline constexpr std::string_view ClientPrefix = "tarnek: ";
inline constexpr std::string_view ServerPrefix = "tarnek-server: ";

}  // namespace tarnek
