#include "platform/posix/PipeAddress.h"

#include "platform/NamedPipeCall.h"

#include <cstddef>

namespace tarnek {

std::string_view const PipeNamespaceHelp =
    "\\PIPE\\name (any letter case) is an abstract Unix-domain socket named by the\n"
    "whole name in capitals; @name is the abstract socket of exactly that name;\n"
    "any other name is the path of a socket file.";

PipeAddressKind MapPipeName(std::string_view name, PipeAddress& address) {
    if (name.empty())
        return PipeAddressKind::Empty;
    if (name.starts_with("\\\\"))
        return PipeAddressKind::Remote;
    // An abstract address as ss and systemd write it: @, then the bytes
    // after the address's NUL, exactly, letter case and all.
    bool const exactAbstract = name.size() > 1 && name.front() == '@';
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
