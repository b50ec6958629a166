#pragma once
// Whether anything serves a name yet, asked once as a session starts, so
// that a person at a terminal learns before the first command that every
// command will fail until a server comes.

#include <string_view>

namespace tarnek {

// True when it is plain, without connecting, that nothing listens at the
// name now: a local pipe that no server holds, a path where no file is.
// False when something may listen, or when that cannot be told.
bool NothingServesYet(std::string_view name);

}  // namespace tarnek
