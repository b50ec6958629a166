#pragma once
// The owner's own way in to a server of a path, where the system cannot
// tell users apart (no SO_PEERCRED). Such a server serves other users
// (--any-user) as one unknown user, whose share would hold back the
// server's own user too; so it also listens on a second socket, mode 0600,
// in its user's directory of pipes (PipeDirectory.h, mode 0700): only that
// user can reach it, and its connections are that user's. Its name comes
// from the device and inode of the path's socket file, which the bound
// socket keeps from being reused while it serves, so that a client finds
// it from the path alone. The name has small letters, so no \PIPE\ name's
// file (all capitals) is ever it, and --list never shows it.

#include <cstddef>
#include <string_view>

#include <sys/types.h>

#include "platform/posix/names/PipeAddress.h"

namespace tarnek {

// Whether servers of paths have an owner's socket here: only where users
// cannot be told apart.
inline constexpr bool OwnerSocketsUsed = !TARNEK_HAVE_PEER_USER;

// The owner's socket, in `directory`, of the socket file with `device` and
// `inode`, into `address`; false when it is longer than a socket address
// can be.
bool OwnerSocketAddress(std::string_view directory, dev_t device, ino_t inode, PipeAddress& address);

// For a client about to call the path `path`: the owner's socket to try
// first, when there may be one (OwnerSocketsUsed, the path's socket file is
// this user's, and the directory of pipes is private); false otherwise.
bool FindOwnerSocket(PipeAddress const& path, PipeAddress& owner);

}  // namespace tarnek
