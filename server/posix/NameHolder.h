#pragma once
// Who holds a name the server could not bind, for the line that says the
// address is in use: a person then knows which process to look at.

#include "platform/posix/names/PipeAddress.h"

#include <string>

namespace tarnek {

// "address in use: served by process PID (COMMAND) of user UID (NAME)", from
// the credentials of a connection made to the listener at `address` (of
// socket type `type`, or else the other one) and closed again without a
// byte; "address in use" alone where the listener cannot be reached or the
// system cannot name a socket's peer. The process and its command are left
// out where the kernel does not tell them.
std::string AddressInUseReason(int type, PipeAddress const& address);

}  // namespace tarnek
