#include "platform/posix/ReplyDirectory.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/StopHandler.h"
#include "platform/posix/calls/SystemCall.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnek {

namespace {

constexpr std::string_view DirectoryPattern = "/tarnek-XXXXXX";
constexpr std::string_view SocketName = "/reply";

// The directory and the socket file in it, as the signal handler finds
// them: written only while signals wait (SignalsHeld), and Made tells
// whether they stand.
constinit std::array<char, sizeof(sockaddr_un::sun_path)> DirectoryPath{};
constinit std::array<char, sizeof(sockaddr_un::sun_path)> SocketPath{};
constinit volatile std::sig_atomic_t Made = 0;
constinit bool CleanupSet = false;

// Room for the words about a parent directory that cannot be used.
constinit std::array<char, 512> ProblemText{};

// Runs in a signal handler too: unlink and rmdir are safe there.
void RemoveMade() {
    if (!Made)
        return;
    (void)::unlink(SocketPath.data());
    (void)::rmdir(DirectoryPath.data());
    Made = 0;
}

// Every signal waits while it lives, so that the handler never finds the
// paths half written, nor a directory made but not yet noted.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all{};
        sigfillset(&all);
        (void)ChangeSignalMask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld() { (void)ChangeSignalMask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;

private:
    sigset_t before_{};
};

std::string_view Problem(std::string_view parent, std::string_view what) {
    std::size_t length = 0;
    auto const append = [&](std::string_view text) {
        std::size_t const taken = std::min(text.size(), ProblemText.size() - length);
        std::copy_n(text.data(), taken, ProblemText.data() + length);
        length += taken;
    };
    append("the directory for the reply address, ");
    append(parent);
    append(", ");
    append(what);
    append(": nothing was sent (TMPDIR may name a directory of your own)");
    return {ProblemText.data(), length};
}

// Whether another user could rename or replace what stands at a path in a
// directory with this status: the directory is theirs, or they may write
// to it and it has no sticky bit.
bool OthersMayReplaceIn(struct stat const& directory, uid_t self) {
    if (directory.st_uid != self && directory.st_uid != 0)
        return true;
    return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (directory.st_mode & S_ISVTX) == 0;
}

// Why `parent` (NUL-terminated, absolute) cannot hold the directory, or
// empty when no other user can prepare or swap anything along it: every
// directory on the way is this user's or root's, and the ones others may
// write to are sticky; a symbolic link on the way is this user's or root's,
// and what it leads to is checked as the rest.
std::string_view CheckParent(char* parent, std::size_t size) {
    uid_t const self = EffectiveUserId();
    struct stat status {};
    for (std::size_t end = 1; end <= size; ++end) {
        if (end < size && parent[end] != '/')
            continue;
        char const kept = parent[end];
        parent[end] = '\0';
        CallResult const looked = LinkStatus(parent, status);
        bool const link = looked.Ok() && S_ISLNK(status.st_mode);
        bool const followed =
            looked.Ok() && (!link || FileStatus(parent, status).Ok());
        std::string_view const prefix(parent, end);
        parent[end] = kept;
        if (!followed)
            return Problem(prefix, "cannot be looked at");
        if (!S_ISDIR(status.st_mode))
            return Problem(prefix, "is not a directory");
        if (OthersMayReplaceIn(status, self))
            return Problem(prefix, status.st_uid != self && status.st_uid != 0
                                       ? "belongs to another user"
                                       : "may be written by other users and has no sticky bit");
    }
    return {};
}

}  // namespace

std::string_view MakeReplyDirectory(sockaddr_un& address, socklen_t& length) {
    char const* const fromEnvironment = ::getenv("TMPDIR");
    std::string_view parent = fromEnvironment != nullptr && fromEnvironment[0] == '/' ? fromEnvironment : "/tmp";
    while (parent.size() > 1 && parent.ends_with('/'))
        parent.remove_suffix(1);
    if (parent.size() + DirectoryPattern.size() + SocketName.size() >= SocketPath.size())
        return Problem(parent, "has too long a path for a socket address (at most 87 bytes here)");

    SignalsHeld const held;
    RemoveMade();
    char* const end = std::copy(parent.begin(), parent.end(), DirectoryPath.begin());
    *end = '\0';
    if (std::string_view const problem = CheckParent(DirectoryPath.data(), parent.size()); !problem.empty())
        return problem;
    *std::copy(DirectoryPattern.begin(), DirectoryPattern.end(), end) = '\0';
    if (MakeTemporaryDirectory(DirectoryPath.data()).Failed())
        return Problem(parent, "does not let this user make a directory in it");
    std::size_t const directoryLength = parent.size() + DirectoryPattern.size();
    char* const socketEnd = std::copy_n(DirectoryPath.begin(), directoryLength, SocketPath.begin());
    *std::copy(SocketName.begin(), SocketName.end(), socketEnd) = '\0';
    Made = 1;
    if (!CleanupSet) {
        SetFilesCleanup(RemoveMade);
        CleanupSet = true;
    }

    address = {};
    address.sun_family = AF_UNIX;
    std::size_t const socketLength = directoryLength + SocketName.size();
    std::copy_n(SocketPath.begin(), socketLength + 1, address.sun_path);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketLength + 1);
    return {};
}

void RemoveReplyDirectory() {
    SignalsHeld const held;
    RemoveMade();
}

}  // namespace tarnek
