/*
 * Works out where the owner's socket of a path's socket file lies. FindOwnerSocket examines that
 * file and the directory of pipes, then passes the file's device and inode to OwnerSocketAddress.
 * That joins the directory, the stem and both numbers in hexadecimal into one socket path.
 */
#include "platform/posix/names/OwnerSocket.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/names/PipeDirectory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnek {

namespace {

constexpr std::string_view Stem = "/owner-";

// `value` in hexadecimal at the end of `digits`; the text.
template <typename Number>
std::string_view Hexadecimal(Number value, std::array<char, 2 * sizeof(std::uintmax_t)>& digits) {
    auto rest = static_cast<std::uintmax_t>(value);
    std::size_t first = digits.size();
    // Runs at least once, so 0 gives "0"; 43 gives 'b' and then '2' before it, "2b".
    do {
        digits[--first] = "0123456789abcdef"[rest % 16];
        rest /= 16;
    } while (rest != 0);
    return {digits.data() + first, digits.size() - first};
}

}  // namespace

bool OwnerSocketAddress(std::string_view directory, dev_t device, ino_t inode, PipeAddress& address) {
    // One buffer for each number, because the views in `parts` point into them until the copy
    // below.
    std::array<char, 2 * sizeof(std::uintmax_t)> deviceDigits{};
    std::array<char, 2 * sizeof(std::uintmax_t)> inodeDigits{};
    // Directory "/tmp/d", device 43 and inode 256 give "/tmp/d/owner-2b-100".
    std::string_view const parts[] = {directory, Stem, Hexadecimal(device, deviceDigits), "-",
                                      Hexadecimal(inode, inodeDigits)};
    std::size_t length = 0;
    for (std::string_view const part : parts)
        length += part.size();
    // Tested before `address` is touched, so a refusal leaves it as it was.
    if (directory.empty() || length > LongestPipeName)
        return false;
    address = PipeAddress{};
    address.Address.sun_family = AF_UNIX;
    char* end = address.Address.sun_path;
    for (std::string_view const part : parts)
        end = std::copy(part.begin(), part.end(), end);
    *end = '\0';
    address.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
    return true;
}

bool FindOwnerSocket(PipeAddress const& path, PipeAddress& owner) {
    // Outside a template the branch not taken is still compiled, so both must build on every
    // system.
    if constexpr (!OwnerSocketsUsed) {
        (void)path;
        (void)owner;
        return false;
    } else {
        // A socket file of this user's can only be this user's doing: its
        // server, if it has an owner's socket, put it beside this user's pipes.
        struct stat status {};
        if (FileStatus(path.Address.sun_path, status).Failed() ||
            !S_ISSOCK(status.st_mode) || status.st_uid != EffectiveUserId())
            return false;
        std::string_view const directory = PipeDirectory();
        if (directory.empty() || CheckPipeDirectory(directory.data()).State != PipeDirectoryState::Private)
            return false;
        return OwnerSocketAddress(directory, status.st_dev, status.st_ino, owner);
    }
}

}  // namespace tarnek
