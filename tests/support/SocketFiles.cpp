/*
 * Lists the names in a directory and makes socket files that have no listener.
 */
#include "tests/support/SocketFiles.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/UniqueFd.h"

#include <algorithm>
#include <filesystem>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {

std::vector<std::string> ListDirectory(std::string const& directory) {
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no set order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

bool MakeStaleSocket(std::string const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is kept for the terminating NUL: with Linux's 108-byte sun_path, 107 bytes is the
    // longest path taken.
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    // Closing the socket on return leaves its file in place.
    UniqueFd socket;
    (void)Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, socket);
    return BindTo(socket.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address).Ok();
}

}  // namespace tarnek::test
