#include "server/linux/Listener.h"

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/linux/PipeAddress.h"
#include "server/linux/SystemCall.h"

namespace tarnek {

namespace {

constexpr std::string_view BindAction = "bind";
constexpr std::string_view ListenAction = "listen on";
constexpr std::string_view RemoteReason = "the pipe is on another machine";
constexpr std::string_view EmptyReason = "the pipe name is empty";  // a whole line: no name to quote
constexpr std::string_view TooLongReason = "the pipe name is longer than 107 bytes";
constexpr std::string_view NotSocketReason = "a file that is not a socket is in the way";

// The socket file is created owner-only whatever the caller's umask, so it is
// never reachable by others, even for a moment; --any-user widens it after.
constexpr mode_t OwnerOnlyMask = 0177;
constexpr mode_t AnyUserMode = 0666;

enum class Occupant { Taken, Stale, Gone };

// Whether the socket file at `address` is in use. Only ECONNREFUSED proves
// that nobody listens (Stale); whatever cannot be told counts as Taken, and
// `error` then says what to report.
Occupant ProbeSocketFile(int type, PipeAddress const& address, int& error) {
    UniqueFd probe;
    CallResult const opened = OpenSocket(type, probe);
    if (!opened.Ok()) {
        error = opened.Error;
        return Occupant::Taken;
    }
    CallResult const connected = Connect(probe.Get(), address);
    if (connected.Error == ECONNREFUSED)
        return Occupant::Stale;
    if (connected.Error == ENOENT)
        return Occupant::Gone;
    // Accepted, a full backlog (EAGAIN) or a listener of the other socket
    // type (EPROTOTYPE) all mean the name is taken; anything else (EACCES,
    // say) is reported as it is, and the file is left alone.
    bool const taken = connected.Ok() || connected.Error == EAGAIN || connected.Error == EINPROGRESS ||
                       connected.Error == EPROTOTYPE;
    error = taken ? EADDRINUSE : connected.Error;
    return Occupant::Taken;
}

// Binds a file-system socket, replacing a stale socket file but never any
// other kind of file.
CallResult BindPath(int fd, int type, std::string const& path, PipeAddress const& address,
                   std::string_view& reason) {
    mode_t const previousMask = SetFileCreationMask(OwnerOnlyMask);
    CallResult outcome = Bind(fd, address);
    if (outcome.Error == EADDRINUSE) {
        struct stat status {};
        CallResult const found = FileStatus(path.c_str(), status);
        if (found.Ok() && !S_ISSOCK(status.st_mode)) {
            reason = NotSocketReason;
        } else if (found.Ok()) {
            int probeError = 0;
            Occupant const occupant = ProbeSocketFile(type, address, probeError);
            if (occupant == Occupant::Stale)
                (void)Unlink(path.c_str());
            if (occupant == Occupant::Taken)
                outcome.Error = probeError;
            else
                outcome = Bind(fd, address);
        } else if (found.Error == ENOENT) {
            outcome = Bind(fd, address);  // it vanished meanwhile
        }
    }
    SetFileCreationMask(previousMask);
    return outcome;
}

}  // namespace

std::optional<ServerError> OpenListener(ServerOptions const& options, Listener& listener) {
    std::string const& name = options.PipeName;
    PipeAddress address{};
    PipeAddressKind const kind = MapPipeName(name, address);
    switch (kind) {
    case PipeAddressKind::Remote: return UnableTo(BindAction, name, RemoteReason);
    case PipeAddressKind::Empty: return ServerError{std::string(EmptyReason)};
    case PipeAddressKind::TooLong: return UnableTo(BindAction, name, TooLongReason);
    case PipeAddressKind::Abstract:
    case PipeAddressKind::Path: break;
    }

    int const type = options.Stream ? SOCK_STREAM : SOCK_SEQPACKET;
    UniqueFd socket;
    CallResult const opened = OpenSocket(type, socket);
    if (!opened.Ok())
        return UnableTo(BindAction, name, opened.Error);
    int const fd = socket.Get();

    if (kind == PipeAddressKind::Abstract) {
        CallResult const bound = Bind(fd, address);
        if (!bound.Ok())
            return UnableTo(BindAction, name, bound.Error);
    } else {
        std::string_view reason;
        CallResult const bound = BindPath(fd, type, name, address, reason);
        if (!reason.empty())
            return UnableTo(BindAction, name, reason);
        if (!bound.Ok())
            return UnableTo(BindAction, name, bound.Error);
        listener.Path = name;
        struct stat status {};
        CallResult const found = FileStatus(name.c_str(), status);
        if (found.Ok()) {
            listener.Device = status.st_dev;
            listener.Inode = status.st_ino;
        }
        if (options.AnyUser) {
            CallResult const widened = ChangeMode(name.c_str(), AnyUserMode);
            if (!widened.Ok()) {
                RemoveSocketFile(listener);
                return UnableTo("set the permissions of", name, widened.Error);
            }
        }
    }

    // Every request message must arrive with the sender's credentials, which
    // is how an empty request is told from a hang-up (RequestMessage.h). Each
    // accepted socket inherits SO_PASSCRED from the listener, so it is set
    // once here instead of on every connection; it is set before listen() so
    // that no connection can come in without it.
    CallResult listening;
    if (!options.Stream)
        listening = EnableSocketOption(fd, SO_PASSCRED);
    if (listening.Ok())
        listening = Listen(fd, SOMAXCONN);
    if (!listening.Ok()) {
        RemoveSocketFile(listener);
        return UnableTo(ListenAction, name, listening.Error);
    }
    listener.Socket = std::move(socket);
    return std::nullopt;
}

void RemoveSocketFile(Listener const& listener) {
    if (listener.Path.empty())
        return;
    struct stat status {};
    CallResult const found = FileStatus(listener.Path.c_str(), status);
    if (found.Ok() && S_ISSOCK(status.st_mode) && status.st_dev == listener.Device &&
        status.st_ino == listener.Inode)
        (void)Unlink(listener.Path.c_str());
}

}  // namespace tarnek
