#pragma once
// Socket activation: the listening socket systemd hands over (a .socket unit
// with ListenSequentialPacket= or ListenStream=), and the readiness notice a
// Type=notify service sends. Started any other way, neither does anything.
// Through libsystemd (server/linux/Activation.cpp); a build without it
// (NoActivation.cpp) refuses a socket handed over and says it cannot send
// the notice.

#include <optional>

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/UniqueFd.h"
#include "server/ServerError.h"
#include "server/ServerOptions.h"

namespace tarnek {

// Takes the one socket systemd passed, if it passed any, into `socket`, once
// it has checked that it is a listening Unix-domain socket of `type` bound to
// `address`; it never serves a socket other than the one the options name.
// `socket` stays closed when nothing was passed.
std::optional<ServerError> TakeHandedSocket(ServerOptions const& options, int type, PipeAddress const& address,
                                            UniqueFd& socket);

// Tells systemd that we serve (READY=1), if it asked to be told.
void NotifyReady();

}  // namespace tarnek
