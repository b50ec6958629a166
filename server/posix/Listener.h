#pragma once
// The listening socket of the served pipe: binding it (or taking the one
// systemd hands over), taking over a stale socket file, the file's mode, the
// lock that lets one server at a time serve a path, and removing the file at
// the end.
//
// A file-system socket is reached only through its directory, opened once:
// every later step (bind, checks, removal, the lock) names the entry in that
// directory, so another user who can rename entries along the path cannot
// redirect any of them to a file elsewhere. An abstract name needs none of
// this: the kernel lets one socket at a time hold it, and frees it when that
// socket closes.

#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/posix/calls/UniqueFd.h"
#include "server/posix/CloseElsewhere.h"
#include "server/ServerError.h"
#include "server/ServerOptions.h"

namespace tarnek {

struct Listener {
    UniqueFd Socket;  // listening, non-blocking, close-on-exec
    // For an abstract name: the address of the other socket type, bound and
    // never listening, so that no other user can serve that type under the
    // same name (the kernel looks abstract names up by name and type).
    UniqueFd Twin;
    // For a socket file we bound: the directory it is in, its name there and
    // its identity, so that at exit we remove our own file and never one
    // that has since replaced it. Empty for an abstract name and for a
    // socket handed over by systemd, which is never ours to remove.
    UniqueFd Directory;
    std::string FileName;
    dev_t Device = 0;
    ino_t Inode = 0;
    // Held (flock) for as long as we serve the path: "NAME.lock" beside it.
    UniqueFd Lock;
    bool Handed = false;  // systemd passed it to us
    DescriptorPassing Passing = DescriptorPassing::Possible;
};

// Binds and listens on options.PipeName, or takes the socket systemd passed
// for it, or says why it cannot.
std::optional<ServerError> OpenListener(ServerOptions const& options, Listener& listener);

// Removes the socket file and its lock file, if we made them and they are
// still ours.
void RemoveSocketFile(Listener& listener);

}  // namespace tarnek
