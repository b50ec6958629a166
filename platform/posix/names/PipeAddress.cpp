#include "platform/posix/names/PipeAddress.h"

#include "platform/NamedPipeCall.h"
#include "platform/posix/names/PipeDirectory.h"

#include <cstddef>

namespace tarnek {

#if TARNEK_HAVE_ABSTRACT_SOCKETS
std::string_view const PipeNamespaceHelp =
    "\\PIPE\\name (any letter case) is an abstract Unix-domain socket named by the\n"
    "whole name in capitals; @name is the abstract socket of exactly that name;\n"
    "any other name is the path of a socket file.";
#else
std::string_view const PipeNamespaceHelp =
    "\\PIPE\\name (any letter case) is the socket file NAME, in capitals, in your\n"
    "directory of pipes ($XDG_RUNTIME_DIR/tarnek, else /tmp/tarnek-UID); any\n"
    "other name is the path of a socket file.";
#endif

namespace {
// Windows' name of this machine in a pipe's path, with the backslash that
// begins the local name after it.
constexpr std::string_view ThisMachinePrefix = "\\\\.\\";
}  // namespace

PipeAddressKind MapPipeFile(std::string_view name, std::string_view directory, PipeAddress& address) {
    if (!IsLocalPipeName(name))
        return PipeAddressKind::Unmappable;
    std::string_view file = name;
    file.remove_prefix(LocalPipePrefix.size());
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string_view::npos)
        return PipeAddressKind::Unmappable;
    // The directory, a slash, the file and the path's terminating NUL.
    if (directory.empty() || directory.size() + 1 + file.size() > LongestPipeName)
        return PipeAddressKind::TooLong;
    address.Address.sun_family = AF_UNIX;
    char* path = address.Address.sun_path;
    std::size_t length = 0;
    for (char const c : directory)
        path[length++] = c;
    path[length++] = '/';
    for (char const c : file)
        path[length++] = ToCapital(c);
    path[length] = '\0';
    address.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
    return PipeAddressKind::PipeFile;
}

std::string_view UnmappableReason(std::string_view name) {
    if (name.starts_with('@'))
        return "@name is a name in an abstract socket namespace, which this system does not have (a socket file "
               "whose name begins with @ is written ./@name)";
    return "a pipe's name here is the name of a socket file: it must not be empty, . or .., nor hold a /";
}

PipeAddressKind MapPipeName(std::string_view name, PipeAddress& address) {
    if (name.empty())
        return PipeAddressKind::Empty;
    // \\.\PIPE\name, the form Windows programs use for a pipe of this
    // machine, is the local pipe \PIPE\name.
    if (name.starts_with(ThisMachinePrefix)) {
        std::string_view local = name;
        local.remove_prefix(ThisMachinePrefix.size() - 1);
        if (IsLocalPipeName(local))
            name = local;
    }
    if (name.starts_with("\\\\"))
        return PipeAddressKind::Remote;
    // An abstract address as ss and systemd write it: @, then the bytes
    // after the address's NUL, exactly, letter case and all.
    bool const exactAbstract = name.size() > 1 && name.front() == '@';
#if !TARNEK_HAVE_ABSTRACT_SOCKETS
    if (exactAbstract)
        return PipeAddressKind::Unmappable;
    if (IsLocalPipeName(name))
        return MapPipeFile(name, PipeDirectory(), address);
#endif
    if (name.size() > (exactAbstract ? sizeof(address.Address.sun_path) : LongestPipeName))
        return PipeAddressKind::TooLong;

    address.Address.sun_family = AF_UNIX;
    char* path = address.Address.sun_path;
    auto const base = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path));
    if (exactAbstract) {
        path[0] = '\0';
        for (std::size_t i = 1; i < name.size(); ++i)
            path[i] = name[i];
        address.Length = static_cast<socklen_t>(base + name.size());
        return PipeAddressKind::Abstract;
    }
    if (IsLocalPipeName(name)) {
        // Abstract: no terminator; the length alone delimits the address.
        path[0] = '\0';
        for (std::size_t i = 0; i < name.size(); ++i)
            path[1 + i] = ToCapital(name[i]);
        address.Length = static_cast<socklen_t>(base + 1 + name.size());
        return PipeAddressKind::Abstract;
    }
    for (std::size_t i = 0; i < name.size(); ++i)
        path[i] = name[i];
    path[name.size()] = '\0';
    address.Length = static_cast<socklen_t>(base + name.size() + 1);
    return PipeAddressKind::Path;
}

}  // namespace tarnek
