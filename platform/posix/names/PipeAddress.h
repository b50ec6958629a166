#pragma once
// How a pipe name becomes the address of a Unix-domain socket. The client and
// the server both map names here, so that they always agree.
//
//   \PIPE\name  (first six bytes in any letter case)
//       abstract socket; address = NUL, then the whole name with a-z in capitals.
//       Without an abstract namespace: the socket file "name" in capitals in
//       the user's directory of pipes (PipeDirectory.h); a name that cannot
//       be a file's ("", ".", "..", or one with a /) is Unmappable
//   \\server\... a pipe on another machine: cannot be reached from here
//   @name       abstract socket; address = NUL, then the bytes after @ exactly
//               (at most 107 of them). Unmappable without the namespace
//   anything else
//       the file-system path of a socket, used as it stands

#include <string_view>

#include "platform/PipeNamespace.h"

#include <sys/socket.h>
#include <sys/un.h>

namespace tarnek {

// The longest name that fits either kind of address: sun_path holds 108
// bytes, of which an abstract address spends one on its leading NUL and a
// path one on its terminating NUL.
inline constexpr std::size_t LongestPipeName = sizeof(sockaddr_un::sun_path) - 1;

// PipeFile: a \PIPE\ name's socket file in the directory of pipes, which
// must be the user's own before it is used.
enum class PipeAddressKind { Abstract, Path, PipeFile, Remote, TooLong, Empty, Unmappable };

struct PipeAddress {
    sockaddr_un Address;
    socklen_t Length;  // meaningful for Abstract, Path and PipeFile only
};

// Fills `address` for Abstract, Path and PipeFile; for the other kinds it is
// untouched.
PipeAddressKind MapPipeName(std::string_view name, PipeAddress& address);

// The mapping of a \PIPE\ name (IsLocalPipeName) to its socket file in
// `directory`, as MapPipeName makes it where there is no abstract namespace:
// PipeFile, TooLong or Unmappable.
PipeAddressKind MapPipeFile(std::string_view name, std::string_view directory, PipeAddress& address);

// Why MapPipeName finds `name` Unmappable, in one clause.
std::string_view UnmappableReason(std::string_view name);

}  // namespace tarnek
