#include "server/posix/Activation.h"

#include <cstddef>
#include <string>

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include "platform/posix/calls/Calls.h"

namespace tarnek {

namespace {

constexpr std::string_view TakeAction = "take the socket passed by systemd for";
constexpr std::string_view NotifySubject = "systemd";
constexpr std::string_view NotifyAction = "notify";

std::string_view TypeWording(int type) {
    return type == SOCK_STREAM ? "a stream socket (ListenStream=, with --stream)"
                               : "a sequenced-packet socket (ListenSequentialPacket=, without --stream)";
}

}  // namespace

std::optional<ServerError> TakeHandedSocket(ServerOptions const& options, int type, PipeAddress const& address,
                                            UniqueFd& socket) {
    std::string const& name = options.PipeName;
    // The environment that describes them is removed, so that no program run
    // with --exec takes the sockets for its own.
    int const count = sd_listen_fds(1);
    if (count < 0)
        return UnableTo(TakeAction, name, -count);
    if (count == 0)
        return std::nullopt;
    if (count > 1)
        return UnableTo(TakeAction, name, "systemd passed " + std::to_string(count) + " sockets; one is served");

    int const fd = SD_LISTEN_FDS_START;
    socket.Reset(fd);
    std::string expected = "it is not ";
    if (sd_is_socket_unix(fd, 0, -1, nullptr, 0) <= 0)
        return UnableTo(TakeAction, name, expected.append("a Unix-domain socket"));
    if (sd_is_socket_unix(fd, type, -1, nullptr, 0) <= 0)
        return UnableTo(TakeAction, name, expected.append(TypeWording(type)));
    if (sd_is_socket_unix(fd, type, 1, nullptr, 0) <= 0)
        return UnableTo(TakeAction, name, expected.append("listening"));
    // A path is compared as a NUL-terminated string (length 0); an abstract
    // address by its bytes, leading NUL included.
    char const* const path = address.Address.sun_path;
    std::size_t const length =
        path[0] == '\0' ? address.Length - offsetof(sockaddr_un, sun_path) : 0;
    if (sd_is_socket_unix(fd, type, 1, path, length) <= 0)
        return UnableTo(TakeAction, name, expected.append("bound to this name"));
    CallResult const nonBlocking = SetNonBlocking(fd);
    if (!nonBlocking.Ok())
        return UnableTo(TakeAction, name, nonBlocking.Error);
    return std::nullopt;
}

void NotifyReady() {
    // NOTIFY_SOCKET goes from the environment too: only we speak for us.
    int const sent = sd_notify(1, "READY=1");
    if (sent < 0)
        Report(UnableTo(NotifyAction, NotifySubject, -sent));
}

}  // namespace tarnek
