#pragma once
// Why the server cannot serve a pipe name, in the words every system's
// server uses: "tarnek-server: unable to bind NAME: REASON" (ServerError.h).
// What only one system can meet (a stale socket file, a lock file, a
// second pipe of the same name) stays with that system's listener.

#include <string_view>

namespace tarnek {

inline constexpr std::string_view BindAction = "bind";
inline constexpr std::string_view RemoteReason = "the pipe is on another machine";
// A whole line: there is no name to quote.
inline constexpr std::string_view EmptyReason = "the pipe name is empty";

}  // namespace tarnek
