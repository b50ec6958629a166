/*
 * Turns a pipe name into a Unix-domain socket address. A local pipe name becomes an abstract
 * address in capitals; another name becomes a file-system path, kept as typed. Names that are
 * refused return before the address is touched.
 */
#include "platform/linux/PipeAddress.h"

#include <cstddef>

namespace tarnek {

PipeAddressKind MapPipeName(std::string_view name, PipeAddress& address) {
    if (name.empty())
        return PipeAddressKind::Empty;
    if (name.starts_with("\\\\"))
        return PipeAddressKind::Remote;
    // Must come before the copies below, which have no bound of their own.
    if (name.size() > LongestPipeName)
        return PipeAddressKind::TooLong;

    address.Address.sun_family = AF_UNIX;
    char* path = address.Address.sun_path;
    auto const base = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path));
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
    // Counts the terminator: a 9-byte path gives base + 10.
    address.Length = static_cast<socklen_t>(base + name.size() + 1);
    return PipeAddressKind::Path;
}

}  // namespace tarnek
