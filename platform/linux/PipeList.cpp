// The list of pipes from the kernel's table of Unix-domain sockets, read
// through the socket-diagnostics interface (sock_diag(7)). Unlike a text
// table, it hands over each name with its length, so no byte of a name can
// pass for a separator. Everything is held in static storage of fixed size.

#include "platform/PipeList.h"

#include "platform/StandardStreams.h"
#include "platform/linux/PipeAddress.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/Transfer.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

enum class EntryKind : std::uint8_t { Pipe, PacketPath, StreamPath };

// A name kept for the list: its bytes stand in NameBytes.
struct Entry {
    std::uint16_t Offset;
    std::uint8_t Length;
    EntryKind Kind;
};

// At least 600 names of the longest kind, and several times that many of a
// usual length, fit; the rest are counted and reported.
constexpr std::size_t MostEntries = 2048;
constinit std::array<char, 65535> NameBytes{};
constinit std::array<Entry, MostEntries> Entries{};
constinit std::size_t EntryCount = 0;
constinit std::size_t NameBytesUsed = 0;
constinit std::size_t LeftOut = 0;

// Room for the largest piece of a dump the kernel hands over at once.
alignas(nlmsghdr) constinit std::array<char, 32768> Reply{};

// The socket state "listening" in the diagnostics' numbering.
constexpr unsigned ListeningState = 10;

constexpr std::string_view ListLineEnd = "\n";
constexpr std::string_view ErrorPrefix = "tarnek: ";

std::string_view NameOf(Entry const& entry) {
    return {NameBytes.data() + entry.Offset, entry.Length};
}

void Keep(std::string_view name, EntryKind kind) {
    if (EntryCount == Entries.size() || name.size() > NameBytes.size() - NameBytesUsed) {
        ++LeftOut;
        return;
    }
    std::copy(name.begin(), name.end(), NameBytes.begin() + static_cast<std::ptrdiff_t>(NameBytesUsed));
    Entries[EntryCount++] = {static_cast<std::uint16_t>(NameBytesUsed), static_cast<std::uint8_t>(name.size()), kind};
    NameBytesUsed += name.size();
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
    if (Call([&] { return ::stat(path, &status); }).Failed() || !S_ISSOCK(status.st_mode))
        return false;
    // The kernel reports the device in its own encoding: 12 bits of major
    // number above 20 bits of minor number.
    if (status.st_ino != file.udiag_vfs_ino || major(status.st_dev) != file.udiag_vfs_dev >> 20 ||
        minor(status.st_dev) != (file.udiag_vfs_dev & 0xFFFFF))
        return false;
    return !Call([&] { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS); }).Failed();
}

void Consider(unix_diag_msg const& socket, std::string_view address, unix_diag_vfs const* file, bool all) {
    if (address.empty())
        return;
    if (address.front() == '\0') {
        // Abstract: a pipe if a typed name maps to it, packets only.
        std::string_view const typed = address.substr(1);
        if (socket.udiag_type == SOCK_SEQPACKET && MapsTo(typed, PipeAddressKind::Abstract, address))
            Keep(typed, EntryKind::Pipe);
        return;
    }
    if (!all || file == nullptr)
        return;
    // The kernel keeps a path with its terminating NUL.
    std::string_view const path = address.substr(0, address.find('\0'));
    if (path.size() == address.size() || !MapsTo(path, PipeAddressKind::Path, address.substr(0, path.size() + 1)))
        return;
    if (socket.udiag_type != SOCK_SEQPACKET && socket.udiag_type != SOCK_STREAM)
        return;
    if (Reachable(address.data(), *file))
        Keep(path, socket.udiag_type == SOCK_STREAM ? EntryKind::StreamPath : EntryKind::PacketPath);
}

// Reads one dump message's attributes and considers its socket.
void ConsiderMessage(nlmsghdr const* header, bool all) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        return;
    auto const* socket = static_cast<unix_diag_msg const*>(NLMSG_DATA(header));
    std::string_view address;
    unix_diag_vfs const* file = nullptr;
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
    for (auto const* attribute = reinterpret_cast<rtattr const*>(socket + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        auto const* data = static_cast<char const*>(RTA_DATA(attribute));
        if (attribute->rta_type == UNIX_DIAG_NAME)
            address = {data, RTA_PAYLOAD(attribute)};
        else if (attribute->rta_type == UNIX_DIAG_VFS && RTA_PAYLOAD(attribute) >= sizeof(unix_diag_vfs))
            file = reinterpret_cast<unix_diag_vfs const*>(data);
    }
    if (address.size() <= sizeof(sockaddr_un::sun_path))
        Consider(*socket, address, file, all);
}

// The error number of a failed dump, or 0 once every socket has been seen.
int ReadTable(bool all) {
    UniqueFd table;
    CallResult const opened =
        Adopt(Call([] { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }), table);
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
    request.Body.udiag_states = 1u << ListeningState;
    request.Body.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_VFS;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    auto const* to = reinterpret_cast<sockaddr const*>(&kernel);
    CallResult const sent = Call([&] { return ::sendto(fd, &request, sizeof request, 0, to, sizeof kernel); });
    int error = sent.Failed() ? sent.Error : 0;

    for (bool done = error != 0; !done;) {
        sockaddr_nl sender{};
        iovec space{Reply.data(), Reply.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &space;
        message.msg_iovlen = 1;
        CallResult const received = ReceiveMessage(fd, message, 0);
        if (received.Failed()) {
            error = received.Error;
            break;
        }
        if (message.msg_flags & MSG_TRUNC) {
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

// Writes the name with each control byte as \xHH, so that no name can move
// the cursor, end a line early or pass for another.
void WriteEscaped(std::string_view name) {
    constexpr std::string_view Hex = "0123456789ABCDEF";
    while (!name.empty()) {
        auto const control = std::find_if(name.begin(), name.end(), [](char c) {
            auto const byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        });
        auto const plain = static_cast<std::size_t>(control - name.begin());
        WriteText(StandardOutput, name.substr(0, plain), 0);
        if (plain == name.size())
            return;
        auto const byte = static_cast<unsigned char>(name[plain]);
        std::array<char, 4> const escaped{'\\', 'x', Hex[byte >> 4], Hex[byte & 0xF]};
        WriteText(StandardOutput, {escaped.data(), escaped.size()}, 0);
        name.remove_prefix(plain + 1);
    }
}

void WriteError(std::string_view text) {
    (void)WriteAll(STDERR_FILENO, text);  // nowhere left to report a failure
}

void WriteNumber(std::size_t number) {
    std::array<char, 24> digits{};
    std::size_t at = digits.size();
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    WriteError({digits.data() + at, digits.size() - at});
}

}  // namespace

int ListPipes(bool all) {
    if (int const error = ReadTable(all); error != 0) {
        char const* const reason = ::strerrordesc_np(error);
        WriteError(ErrorPrefix);
        WriteError("unable to list the pipes: ");
        WriteError(reason != nullptr ? std::string_view(reason) : "unknown error");
        WriteError("\n");
        return 1;
    }

    // The pipes first, then the paths of both kinds together.
    std::sort(Entries.begin(), Entries.begin() + static_cast<std::ptrdiff_t>(EntryCount),
              [](Entry const& a, Entry const& b) {
                  bool const aPipe = a.Kind == EntryKind::Pipe;
                  bool const bPipe = b.Kind == EntryKind::Pipe;
                  return aPipe != bPipe ? aPipe : NameOf(a) < NameOf(b);
              });
    for (std::size_t i = 0; i < EntryCount; ++i) {
        Entry const& entry = Entries[i];
        WriteEscaped(NameOf(entry));
        if (entry.Kind == EntryKind::StreamPath)
            WriteText(StandardOutput, "\tstream", 0);
        else if (entry.Kind == EntryKind::PacketPath)
            WriteText(StandardOutput, "\tpacket", 0);
        WriteText(StandardOutput, ListLineEnd, 0);
    }

    if (LeftOut == 0)
        return 0;
    // The names kept are those the kernel happened to hand over first.
    WriteError(ErrorPrefix);
    WriteError("the list is incomplete: ");
    WriteNumber(LeftOut);
    WriteError(" more names did not fit\n");
    return 1;
}

}  // namespace tarnek
