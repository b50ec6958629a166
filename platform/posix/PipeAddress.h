#pragma once
// How a pipe name becomes the address of a Unix-domain socket. The client and
// the server both map names here, so that they always agree.
//
//   \PIPE\name  (first six bytes in any letter case)
//       abstract socket; address = NUL, then the whole name with a-z in capitals
//   \\server\... a pipe on another machine: cannot be reached from here
//   @name       abstract socket; address = NUL, then the bytes after @ exactly
//               (at most 107 of them)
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

enum class PipeAddressKind { Abstract, Path, Remote, TooLong, Empty };

struct PipeAddress {
    sockaddr_un Address;
    socklen_t Length;  // meaningful for Abstract and Path only
};

// Fills `address` for Abstract and Path; for the other kinds it is untouched.
PipeAddressKind MapPipeName(std::string_view name, PipeAddress& address);

}  // namespace tarnek
