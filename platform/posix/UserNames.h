#pragma once
// The users of this system, both ways: the number a name or number given
// at start stands for, and the name to show beside a number.
//
// The two ways read the user database differently, for when each runs.
// Name to number runs once, at start (--server-user): it asks the C
// library (getpwnam_r), which may allocate and load what the system's user
// database needs once, and finds every user the system knows, as one who
// names a user expects. Number to name may run after any exchange that
// failed, inside the dialogue, which allocates nothing per command: it
// reads /etc/passwd itself into static buffers, and a user known only
// elsewhere (a directory service) is shown by number alone.

#include <optional>
#include <string_view>

#include <sys/types.h>

namespace tarnek {

// The user `user` names: a number as it stands (all digits, at most ten,
// below (uid_t)-1, which means "no user" to the kernel), else a user's name
// looked up. None when it names no user.
std::optional<uid_t> UserNumberOf(std::string_view user);

// "NUMBER (NAME)", or "NUMBER" where /etc/passwd names no such user. The
// text lives in a static buffer until the next call.
std::string_view UserWords(uid_t user);

}  // namespace tarnek
