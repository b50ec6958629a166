#include "server/posix/Listener.h"

#include <cerrno>
#include <cstddef>

#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/names/PipeAddress.h"
#include "server/posix/Activation.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/names/PipeDirectory.h"

namespace tarnek {

namespace {

constexpr std::string_view BindAction = "bind";
constexpr std::string_view ListenAction = "listen on";
constexpr std::string_view RemoteReason = "the pipe is on another machine";
constexpr std::string_view EmptyReason = "the pipe name is empty";  // a whole line: no name to quote
constexpr std::string_view TooLongReason = "the pipe name is longer than 107 bytes";
constexpr std::string_view NoFileNameReason = "the path ends in '/'";
constexpr std::string_view NotSocketReason = "a file that is not a socket is in the way";
constexpr std::string_view DirectoryReason =
    "it is a directory: a socket needs a file name of its own, as in DIRECTORY/NAME.sock";
constexpr std::string_view OtherUsersSocketReason = "a stale socket of another user is in the way";
constexpr std::string_view LockLinkReason = "its lock file is a symbolic link";
constexpr std::string_view LockKindReason = "its lock file is not a regular file";
constexpr std::string_view TwinReason = "a socket of the other type holds the name";
#if !TARNEK_HAVE_SO_PEERCRED
constexpr std::string_view NoModeReason =
    "this build cannot tell users apart, and an abstract name has no file mode to keep other users out; "
    "serve a path, or give --any-user";
#endif

constexpr std::string_view LockSuffix = ".lock";

// The socket file is created by bind with its final mode, so it is never
// reachable by more users than meant, not even for a moment, and no mode is
// ever changed through a path: 0600, or 0666 for --any-user.
constexpr mode_t OwnerOnlyMask = 0177;
constexpr mode_t AnyUserMask = 0111;

// A lock file that another server removes the moment we open it is opened
// again; more than a few such turns in a row means something is wrong.
constexpr int LockAttempts = 8;

bool SameFile(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path split at its last '/': the directory to open and the entry's
// name in it.
struct PathParts {
    std::string Directory;
    std::string Name;
};

PathParts SplitPath(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    if (slash == 0)
        return {"/", path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// The address of `name` relative to the working directory. It is shorter
// than the whole path, which fits.
PipeAddress RelativeAddress(std::string const& name) {
    PipeAddress address{};
    address.Address.sun_family = AF_UNIX;
    name.copy(address.Address.sun_path, name.size());
    address.Address.sun_path[name.size()] = '\0';
    address.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    return address;
}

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

// Takes the lock "NAME.lock" in `directory`: one server per path. The lock
// is a lock only while the name still leads to the file we hold it on (a
// server that stops removes it while holding it), so that is checked after
// taking it, and the file opened afresh if it has gone.
std::optional<ServerError> TakeLock(int directory, std::string const& lockName, std::string const& path,
                                    UniqueFd& lock) {
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        UniqueFd candidate;
        CallResult const opened = OpenLockFile(directory, lockName.c_str(), candidate);
        if (opened.Error == ELOOP)
            return UnableTo(BindAction, path, LockLinkReason);
        if (opened.Error == EISDIR || opened.Error == ENXIO)  // a directory; a socket or device
            return UnableTo(BindAction, path, LockKindReason);
        if (!opened.Ok())
            return UnableTo(BindAction, path, opened.Error);
        struct stat held {};
        CallResult const status = FileStatusOf(candidate.Get(), held);
        if (!status.Ok())
            return UnableTo(BindAction, path, status.Error);
        if (!S_ISREG(held.st_mode))
            return UnableTo(BindAction, path, LockKindReason);
        CallResult const locked = LockExclusively(candidate.Get());
        if (!locked.Ok())
            return UnableTo(BindAction, path, locked.Error == EWOULDBLOCK ? EADDRINUSE : locked.Error);
        struct stat named {};
        if (FileStatusAt(directory, lockName.c_str(), named).Ok() && SameFile(named, held)) {
            lock = std::move(candidate);
            return std::nullopt;
        }
    }
    return UnableTo(BindAction, path, EADDRINUSE);
}

// Removes the lock file while still holding the lock: a server waiting for
// it finds, once it has it, that the name no longer leads to it.
void ReleaseLock(int directory, std::string const& lockName, UniqueFd& lock) {
    struct stat held {};
    struct stat named {};
    if (lock.IsOpen() && FileStatusOf(lock.Get(), held).Ok() &&
        FileStatusAt(directory, lockName.c_str(), named).Ok() && SameFile(held, named))
        (void)UnlinkAt(directory, lockName.c_str());
    lock.Reset();
}

// The working directory is `directory` for the length of `action`: bind and
// connect have no form that takes a directory, and a name relative to the
// working directory is resolved in it alone.
template <typename Action>
CallResult InDirectory(int directory, Action action) {
    UniqueFd previous;
    CallResult const opened = OpenDirectory(".", previous);
    if (!opened.Ok())
        return opened;
    CallResult const moved = ChangeDirectory(directory);
    if (!moved.Ok())
        return moved;
    CallResult const outcome = action();
    CallResult const back = ChangeDirectory(previous.Get());
    return back.Ok() ? outcome : back;
}

// With the working directory in the socket's directory and the lock held:
// binds `name`, replacing a stale socket of our own that is in the way, but
// never any other file.
CallResult BindName(int fd, int type, int directory, std::string const& name, std::string_view& reason) {
    PipeAddress const address = RelativeAddress(name);
    CallResult const bound = Bind(fd, address);
    if (bound.Error != EADDRINUSE)
        return bound;
    struct stat found {};
    CallResult const status = FileStatusAt(directory, name.c_str(), found);
    if (!status.Ok())
        return status.Error == ENOENT ? Bind(fd, address) : status;  // it vanished meanwhile
    if (!S_ISSOCK(found.st_mode)) {
        reason = S_ISDIR(found.st_mode) ? DirectoryReason : NotSocketReason;
        return bound;
    }
    int probeError = 0;
    switch (ProbeSocketFile(type, address, probeError)) {
    case Occupant::Taken: return {-1, probeError, bound.Which};
    case Occupant::Gone: return Bind(fd, address);
    case Occupant::Stale: break;
    }
    if (found.st_uid != EffectiveUserId()) {
        reason = OtherUsersSocketReason;
        return bound;
    }
    // Still the very socket looked at above? Whatever else is there now is
    // left alone, and the bind below says the name is in use.
    struct stat again {};
    if (FileStatusAt(directory, name.c_str(), again).Ok() && S_ISSOCK(again.st_mode) && SameFile(again, found) &&
        again.st_uid == found.st_uid)
        (void)UnlinkAt(directory, name.c_str());
    return Bind(fd, address);
}

// Binds the socket file `file`: the name itself, or where a \PIPE\ name's
// file is (PipeDirectory.h); messages name the pipe as it was given.
std::optional<ServerError> BindPath(ServerOptions const& options, std::string const& file, int fd, int type,
                                    Listener& listener) {
    std::string const& path = options.PipeName;
    PathParts parts = SplitPath(file);
    if (parts.Name.empty())
        return UnableTo(BindAction, path, NoFileNameReason);
    UniqueFd directory;
    CallResult const opened = OpenDirectory(parts.Directory.c_str(), directory);
    if (!opened.Ok())
        return UnableTo(BindAction, path, opened.Error);
    int const dir = directory.Get();
    std::string const lockName = parts.Name + std::string(LockSuffix);

    mode_t const previousMask = SetFileCreationMask(options.AnyUser ? AnyUserMask : OwnerOnlyMask);
    std::optional<ServerError> failure = TakeLock(dir, lockName, path, listener.Lock);
    std::string_view reason;
    CallResult bound;
    if (!failure)
        bound = InDirectory(dir, [&] { return BindName(fd, type, dir, parts.Name, reason); });
    SetFileCreationMask(previousMask);

    if (failure)
        return failure;
    if (!reason.empty() || !bound.Ok()) {
        ReleaseLock(dir, lockName, listener.Lock);
        return reason.empty() ? UnableTo(BindAction, path, bound.Error) : UnableTo(BindAction, path, reason);
    }
    listener.Directory = std::move(directory);
    listener.FileName = std::move(parts.Name);
    struct stat status {};
    if (FileStatusAt(dir, listener.FileName.c_str(), status).Ok()) {
        listener.Device = status.st_dev;
        listener.Inode = status.st_ino;
    }
    return std::nullopt;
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
    case PipeAddressKind::Unmappable: return UnableTo(BindAction, name, UnmappableReason(name));
    case PipeAddressKind::PipeFile:
        if (std::string_view const problem = PreparePipeDirectory(); !problem.empty())
            return UnableTo(BindAction, name, problem);
        break;
    case PipeAddressKind::Abstract:
#if !TARNEK_HAVE_SO_PEERCRED
        // Only a socket file's mode can keep other users out here.
        if (!options.AnyUser)
            return UnableTo(BindAction, name, NoModeReason);
#endif
        break;
    case PipeAddressKind::Path: break;
    }

    int const type = options.Stream ? SOCK_STREAM : SOCK_SEQPACKET;
    if (std::optional<ServerError> failure = TakeHandedSocket(options, type, address, listener.Socket))
        return failure;
    listener.Handed = listener.Socket.IsOpen();

    UniqueFd socket;
    if (!listener.Handed) {
        CallResult const opened = OpenSocket(type, socket);
        if (!opened.Ok())
            return UnableTo(BindAction, name, opened.Error);
        if (kind == PipeAddressKind::Abstract) {
            CallResult const bound = Bind(socket.Get(), address);
            if (!bound.Ok())
                return UnableTo(BindAction, name, bound.Error);
            int const otherType = type == SOCK_STREAM ? SOCK_SEQPACKET : SOCK_STREAM;
            CallResult twin = OpenSocket(otherType, listener.Twin);
            if (twin.Ok())
                twin = Bind(listener.Twin.Get(), address);
            if (!twin.Ok())
                return twin.Error == EADDRINUSE ? UnableTo(BindAction, name, TwinReason)
                                                : UnableTo(BindAction, name, twin.Error);
        } else if (std::optional<ServerError> failure =
                       BindPath(options, address.Address.sun_path, socket.Get(), type, listener)) {
            return failure;
        }
    }
    int const fd = listener.Handed ? listener.Socket.Get() : socket.Get();

    // Passed descriptors are refused before the socket listens, so that no
    // connection can ever bring one; a socket handed over already listening
    // may have connections in its queue from before (EventLoop checks them).
    // Without SO_PASSRIGHTS they are always Possible, and taken care of.
#if TARNEK_HAVE_SO_PASSRIGHTS
    if (RefusePassedDescriptors(fd))
        listener.Passing = listener.Handed ? DescriptorPassing::CheckEach : DescriptorPassing::Refused;
#endif

    // Every request message must arrive with the sender's credentials, which
    // is how an empty request is told from a hang-up (RequestMessage.h). Each
    // accepted socket inherits SO_PASSCRED from the listener when it is
    // accepted, and a message sent before that is given them regardless, so
    // setting it once here covers every connection, even on a socket handed
    // over already listening.
    CallResult listening;
    if (!options.Stream)
        listening = EnableSocketOption(fd, SO_PASSCRED);
    if (listening.Ok() && !listener.Handed)
        listening = Listen(fd, SOMAXCONN);
    if (!listening.Ok()) {
        RemoveSocketFile(listener);
        return UnableTo(ListenAction, name, listening.Error);
    }
    if (!listener.Handed)
        listener.Socket = std::move(socket);
    return std::nullopt;
}

void RemoveSocketFile(Listener& listener) {
    if (listener.FileName.empty())
        return;
    int const dir = listener.Directory.Get();
    struct stat status {};
    if (FileStatusAt(dir, listener.FileName.c_str(), status).Ok() && S_ISSOCK(status.st_mode) &&
        status.st_dev == listener.Device && status.st_ino == listener.Inode && status.st_uid == EffectiveUserId())
        (void)UnlinkAt(dir, listener.FileName.c_str());
    ReleaseLock(dir, listener.FileName + std::string(LockSuffix), listener.Lock);
    listener.FileName.clear();
}

}  // namespace tarnek
