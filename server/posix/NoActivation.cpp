// Socket activation where the build has no libsystemd: no socket can be
// taken over, and a server that systemd (or anything that speaks its
// protocol) started with one says so and does not start, rather than bind a
// socket of its own beside the one it was given.

#include "server/posix/Activation.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tarnek {

namespace {

constexpr std::string_view TakeAction = "take the socket passed by systemd for";
constexpr std::string_view CannotTakeReason =
    "this build of tarnek-server cannot take a socket handed over (it was built without libsystemd)";
constexpr std::string_view NotifySubject = "systemd";
constexpr std::string_view NotifyAction = "notify";
constexpr std::string_view CannotNotifyReason =
    "this build of tarnek-server cannot send the readiness notice (it was built without libsystemd)";

// Whether the environment hands sockets to this very process: LISTEN_FDS set,
// and LISTEN_PID, where given, our process id (a variable inherited from a
// parent that was itself activated means nothing to us).
bool SocketsHandedToUs() {
    char const* const count = std::getenv("LISTEN_FDS");
    if (count == nullptr)
        return false;
    char const* const pid = std::getenv("LISTEN_PID");
    return pid == nullptr || std::to_string(::getpid()) == pid;
}

}  // namespace

std::optional<ServerError> TakeHandedSocket(ServerOptions const& options, int, PipeAddress const&, UniqueFd&) {
    bool const handed = SocketsHandedToUs();
    // As libsystemd would: no program run with --exec takes them for its own.
    (void)::unsetenv("LISTEN_FDS");
    (void)::unsetenv("LISTEN_PID");
    (void)::unsetenv("LISTEN_FDNAMES");
    if (handed)
        return UnableTo(TakeAction, options.PipeName, CannotTakeReason);
    return std::nullopt;
}

void NotifyReady() {
    bool const asked = std::getenv("NOTIFY_SOCKET") != nullptr;
    (void)::unsetenv("NOTIFY_SOCKET");
    if (asked)
        Report(UnableTo(NotifyAction, NotifySubject, CannotNotifyReason));
}

}  // namespace tarnek
