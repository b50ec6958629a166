// The list of pipes from the kernel's table of Unix-domain sockets, read
// through the socket-diagnostics interface (sock_diag(7)). Unlike a text
// table, it hands over each name with its length, so no byte of a name can
// pass for a separator. The names are kept in the table of PipeEntries.h.

#include "platform/PipeList.h"

#include "platform/PipeEntries.h"
#include "platform/StandardStreams.h"
#include "platform/posix/ListeningPipe.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"
#include "platform/text/DecimalText.h"
#include "platform/text/EscapedText.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarnek {

namespace {

// The kinds of name this system keeps, as the tag of each list entry: a
// local pipe, or another name (a path or @name) of either kind of socket,
// or the path of a datagram socket.
enum class EntryKind : std::uint8_t { Pipe, PacketPath, StreamPath, DatagramPath };

// Room for the largest piece of a dump the kernel hands over at once.
alignas(nlmsghdr) constinit std::array<char, 32768> Reply{};

// The socket states "listening" and, for a datagram socket that takes
// datagrams from anyone, "not connected", in the diagnostics' numbering.
constexpr unsigned ListeningState = 10;
constexpr unsigned UnconnectedState = 7;

void Keep(std::string_view name, EntryKind kind) {
    KeepListName(name, static_cast<std::uint8_t>(kind));
}

// True when `typed` is the name that maps to exactly this socket address.
bool MapsTo(std::string_view typed, PipeAddressKind kind, std::string_view address) {
    PipeAddress mapped;
    if (MapPipeName(typed, mapped) != kind)
        return false;
    auto const length = static_cast<std::size_t>(mapped.Length) - offsetof(sockaddr_un, sun_path);
    return std::string_view(mapped.Address.sun_path, length) == address;
}

// A path socket counts when the path still leads to this very socket (its
// file may have been removed or replaced since it was bound, or the path be
// relative to another directory) and the user may connect to it.
bool Reachable(char const* path, unix_diag_vfs const& file) {
    struct stat status {};
    if (FileStatus(path, status).Failed() || !S_ISSOCK(status.st_mode))
        return false;
    // The kernel reports the device in its own encoding: 12 bits of major
    // number above 20 bits of minor number.
    if (status.st_ino != file.udiag_vfs_ino || major(status.st_dev) != file.udiag_vfs_dev >> 20 ||
        minor(status.st_dev) != (file.udiag_vfs_dev & 0xFFFFF))
        return false;
    return !MayAccess(path, W_OK).Failed();
}

// A path for a socket whose recorded name does not lead to it from here:
// a directory, a '/' and the name, within what a socket address holds.
constinit std::array<char, sizeof(sockaddr_un::sun_path)> FoundPath{};

// True, with FoundPath holding "directory/name", when that path leads to
// this very socket and the user may connect to it.
bool FoundIn(std::string_view directory, std::string_view name, unix_diag_vfs const& file) {
    if (directory.empty() || directory.size() + 1 + name.size() >= FoundPath.size())
        return false;
    char* end = std::copy(directory.begin(), directory.end(), FoundPath.begin());
    *end++ = '/';
    *std::copy(name.begin(), name.end(), end) = '\0';
    return Reachable(FoundPath.data(), file);
}

// A server that binds a bare name after changing into its directory (as
// tarnek-server does, so that nothing along the path can redirect it) leaves
// the kernel only that name. It is looked for where servers keep their
// sockets: the user's runtime directory, and the system's run and temporary
// directories. True with FoundPath set when one of them holds it.
bool FoundInRunDirectories(std::string_view name, unix_diag_vfs const& file) {
    if (char const* const runtime = ::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && FoundIn(runtime, name, file))
        return true;
    DecimalRoom digits{};
    std::string_view const uid = DecimalText(EffectiveUserId(), digits);
    constexpr std::string_view UserRuns = "/run/user/";
    std::array<char, UserRuns.size() + sizeof(DecimalRoom)> userRun{};
    std::copy(uid.begin(), uid.end(), std::copy(UserRuns.begin(), UserRuns.end(), userRun.begin()));
    if (FoundIn({userRun.data(), UserRuns.size() + uid.size()}, name, file))
        return true;
    for (std::string_view const directory : {"/tmp", "/run", "/var/run", "/var/tmp", "/dev/shm"})
        if (FoundIn(directory, name, file))
            return true;
    return false;
}

// A server that binds a name of its own and renames the file into place
// (NAME.PID.tmp to NAME, so that NAME is never missing while it restarts)
// leaves the kernel the name it bound. The socket is looked for by its inode
// in that name's directory. True with FoundPath set when it is there.
bool FoundRenamed(std::string_view path, unix_diag_vfs const& file) {
    std::size_t const slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || slash >= FoundPath.size())
        return false;
    std::array<char, sizeof(sockaddr_un::sun_path)> directory{};
    std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(slash), directory.begin());
    CallResult const opened = OpenNumber(directory.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened.Failed())
        return false;
    int const fd = static_cast<int>(opened.Value);
    DIR* entries = nullptr;
    if (OpenDirectoryStream(fd, entries).Failed()) {
        (void)Close(fd);
        return false;
    }
    bool found = false;
    for (dirent const* entry; !found && (entry = ::readdir(entries)) != nullptr;)
        found = entry->d_ino == file.udiag_vfs_ino && (entry->d_type == DT_SOCK || entry->d_type == DT_UNKNOWN) &&
                FoundIn({directory.data(), slash}, entry->d_name, file);
    ::closedir(entries);
    return found;
}

// On standard error: a socket of the caller's listens under a name relative
// to a directory that this list could not find.
void ReportUnknownPath(std::string_view name) {
    StartListError("");
    EscapeForTerminal(name, [](std::string_view piece) { WriteListError(piece); });
    WriteListError(": a socket of yours listens under this name, but its path is unknown: it was bound relative "
                   "to its server's directory, which is not one of the run or temporary directories");
    WriteListError(SystemLineEnd);
}

void Consider(unix_diag_msg const& socket, std::string_view address, unix_diag_vfs const* file,
              std::optional<std::uint32_t> owner, bool all) {
    if (address.empty())
        return;
    bool const packet = socket.udiag_type == SOCK_SEQPACKET;
    bool const datagram = socket.udiag_type == SOCK_DGRAM;
    if (datagram ? socket.udiag_state != UnconnectedState
                 : (!packet && socket.udiag_type != SOCK_STREAM) || socket.udiag_state != ListeningState)
        return;
    // Only a datagram socket at a path is reached as one.
    if (datagram && address.front() == '\0')
        return;
    if (address.front() == '\0') {
        // Abstract: a pipe if a \PIPE\ name maps to it, packets only; with
        // `all`, any other as @name, which maps to it exactly (unless the
        // name holds a NUL, which no typed name can).
        std::string_view const typed = address.substr(1);
        if (packet && MapsTo(typed, PipeAddressKind::Abstract, address)) {
            Keep(typed, EntryKind::Pipe);
        } else if (all && !typed.empty() && typed.find('\0') == std::string_view::npos) {
            std::array<char, sizeof(sockaddr_un::sun_path) + 1> exact{'@'};
            std::copy(typed.begin(), typed.end(), exact.begin() + 1);
            Keep({exact.data(), typed.size() + 1}, packet ? EntryKind::PacketPath : EntryKind::StreamPath);
        }
        return;
    }
    if (!all || file == nullptr)
        return;
    // The kernel keeps a path with its terminating NUL.
    std::string_view const path = address.substr(0, address.find('\0'));
    if (path.size() == address.size() || !MapsTo(path, PipeAddressKind::Path, address.substr(0, path.size() + 1)))
        return;
    EntryKind const kind = datagram ? EntryKind::DatagramPath : packet ? EntryKind::PacketPath : EntryKind::StreamPath;
    // A relative name is shown as the path where it was found, so that it
    // can be used from anywhere.
    bool const relative = !path.starts_with('/');
    if (relative && FoundInRunDirectories(path, *file))
        Keep(std::string_view(FoundPath.data()), kind);
    else if (Reachable(address.data(), *file))
        Keep(path, kind);
    else if (!relative && FoundRenamed(path, *file))
        Keep(std::string_view(FoundPath.data()), kind);
    else if (relative && owner == EffectiveUserId() && !datagram)
        ReportUnknownPath(path);
}

// While ListeningPipe reads the table: the address it looks for instead of
// keeping names, and whether a listening socket has it.
constinit std::string_view SoughtAddress{};
constinit bool SoughtFound = false;

// Reads one dump message's attributes and considers its socket.
void ConsiderMessage(nlmsghdr const* header, bool all) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        return;
    auto const* socket = static_cast<unix_diag_msg const*>(NLMSG_DATA(header));
    std::string_view address;
    unix_diag_vfs const* file = nullptr;
    std::optional<std::uint32_t> owner;
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
    for (auto const* attribute = reinterpret_cast<rtattr const*>(socket + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        auto const* data = static_cast<char const*>(RTA_DATA(attribute));
        if (attribute->rta_type == UNIX_DIAG_NAME)
            address = {data, RTA_PAYLOAD(attribute)};
        else if (attribute->rta_type == UNIX_DIAG_VFS && RTA_PAYLOAD(attribute) >= sizeof(unix_diag_vfs))
            file = reinterpret_cast<unix_diag_vfs const*>(data);
        else if (attribute->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
            owner = *reinterpret_cast<std::uint32_t const*>(data);
    }
    if (!SoughtAddress.empty())
        SoughtFound = SoughtFound || (address == SoughtAddress && socket->udiag_type == SOCK_SEQPACKET);
    else if (address.size() <= sizeof(sockaddr_un::sun_path))
        Consider(*socket, address, file, owner, all);
}

// The error number of a failed dump, or 0 once every socket has been seen.
int ReadTable(bool all) {
    UniqueFd table;
    CallResult const opened =
        Socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, table, NETLINK_SOCK_DIAG);
    if (opened.Failed())
        return opened.Error;
    int const fd = table.Get();
    struct Request {
        nlmsghdr Header;
        unix_diag_req Body;
    } request{};
    request.Header.nlmsg_len = sizeof request;
    request.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.Body.sdiag_family = AF_UNIX;
    // Unconnected sockets only with `all`: only datagram ones of them count.
    request.Body.udiag_states = 1u << ListeningState | (all ? 1u << UnconnectedState : 0);
    request.Body.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_VFS | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    auto const* to = reinterpret_cast<sockaddr const*>(&kernel);
    CallResult const sent = SendTo(fd, &request, sizeof request, 0, to, sizeof kernel);
    int error = sent.Failed() ? sent.Error : 0;

    for (bool done = error != 0; !done;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        int flags = 0;
        CallResult const received = ReceiveWithAddress(fd, Reply.data(), Reply.size(), &sender, senderLength, flags);
        if (received.Failed()) {
            error = received.Error;
            break;
        }
        if (flags & MSG_TRUNC) {
            error = EMSGSIZE;
            break;
        }
        if (sender.nl_pid != 0)
            continue;  // only the kernel answers this request
        auto left = static_cast<unsigned>(received.Value);
        for (auto const* header = reinterpret_cast<nlmsghdr const*>(Reply.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                auto const* failure = static_cast<nlmsgerr const*>(NLMSG_DATA(header));
                error = failure->error != 0 ? -failure->error : EPROTO;
                done = true;
                break;
            }
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY)
                ConsiderMessage(header, all);
        }
        if (received.Value == 0)
            error = EPROTO;  // the dump ended without its end mark
        done = done || error != 0;
    }
    return error;
}

}  // namespace

// Straight to handle 2: nowhere is left to report a failure of its own.
void WriteListError(std::string_view text) {
    (void)WriteAll(STDERR_FILENO, text);
}

Listening ListeningPipe(std::string_view pipeName) {
    PipeAddress mapped;
    if (MapPipeName(pipeName, mapped) != PipeAddressKind::Abstract)
        return Listening::Unknown;
    auto const length = static_cast<std::size_t>(mapped.Length) - offsetof(sockaddr_un, sun_path);
    SoughtAddress = {mapped.Address.sun_path, length};
    SoughtFound = false;
    int const error = ReadTable(false);
    SoughtAddress = {};
    return error != 0 ? Listening::Unknown : SoughtFound ? Listening::Yes : Listening::No;
}

std::string_view ReadPipeEntries(bool all) {
    if (int const error = ReadTable(all); error != 0) {
        std::string_view const reason = ErrorText(error);
        return !reason.empty() ? reason : "unknown error";
    }
    return {};
}

std::string_view EntryHead(std::uint8_t) {
    return {};
}

// The paths and @names of every kind say which they are.
std::string_view EntryTail(std::uint8_t kind) {
    if (kind == static_cast<std::uint8_t>(EntryKind::StreamPath))
        return "\tstream";
    if (kind == static_cast<std::uint8_t>(EntryKind::PacketPath))
        return "\tpacket";
    if (kind == static_cast<std::uint8_t>(EntryKind::DatagramPath))
        return "\tdatagram";
    return {};
}

}  // namespace tarnek
