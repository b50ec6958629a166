#pragma once
// How a pipe name becomes the name CallNamedPipeA is given:
//
//   \PIPE\name (first six bytes in any letter case)  ->  \\.\PIPE\name
//   anything else (\\server\PIPE\name, \\.\pipe\name ...)  as it stands
//
// Windows itself ignores letter case in pipe names, so nothing is folded.

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnek {

// "\\." in front of a name of at most 255 bytes, and its NUL.
inline constexpr std::size_t WindowsPipeNameSize = 3 + 255 + 1;
using WindowsPipeName = std::array<char, WindowsPipeNameSize>;

// False when the mapped name and its NUL do not fit: a local name of more
// than 255 bytes (the client never passes one), any other of more than 258.
bool MapPipeName(std::string_view name, WindowsPipeName& mapped);

}  // namespace tarnek
