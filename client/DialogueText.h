#pragma once
// The dialogue's own texts, the same for a run of one connection per
// command and for a session.

#include <string_view>

namespace tarnek {

inline constexpr std::string_view Prompt = "Enter command : ";
inline constexpr std::string_view BrokenPipeLine = "Broken pipe";

}  // namespace tarnek
