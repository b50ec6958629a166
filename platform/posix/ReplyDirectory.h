#pragma once
// The client's own address for one datagram exchange: a socket file in a
// directory made for the exchange alone, mode 0700, in $TMPDIR (or /tmp),
// so that a server can send its reply back and no other user can reach,
// prepare or swap the place. The directory goes again when the exchange
// ends, and also when a signal ends the run first (StopHandler.h); nothing
// of it exists between exchanges.

#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>

namespace tarnek {

// Makes the directory and fills `address` with the path of the socket file
// in it, for the caller to bind. Empty on success; otherwise why no
// directory was made, in a few words (nothing was made then). The words
// stay valid until the next call.
std::string_view MakeReplyDirectory(sockaddr_un& address, socklen_t& length);

// Removes the socket file, if it was bound, and the directory. Signals that
// end the run wait until it is done.
void RemoveReplyDirectory();

}  // namespace tarnek
