// The result codes of the pipe call as this system produces them, in words.

#include "platform/NamedPipeCall.h"

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/names/PipeDirectory.h"
#include "platform/posix/calls/SystemCall.h"

#include <sys/stat.h>

namespace tarnek {

// The default gives a code without a case of its own a general text, so the reason is never empty.
// The texts are literals, so the view stays valid for the whole run.
std::string_view PipeResultReason(std::uint32_t result) {
    switch (result) {
    case PipeResult::Success: return "success";
    case PipeResult::FileNotFound: return "no such pipe (nothing listens at that address)";
    case PipeResult::AccessDenied: return "access denied (not allowed, or the server runs as another user)";
    case PipeResult::BadNetworkPath: return "remote pipes cannot be reached from this system";
    case PipeResult::BrokenPipe: return "the server closed the connection without a reply";
    case PipeResult::Timeout: return "no reply in time";
    case PipeResult::InvalidName: return "the pipe name is empty";
    case PipeResult::NameTooLong: return "the name is too long for a socket address here (at most 107 bytes)";
    case PipeResult::PipeBusy: return "the server is busy (its queue stayed full)";
    case PipeResult::MoreData: return "the reply is longer than 255 bytes";
    case PipeResult::GeneralFailure: return "the exchange failed (a system call failed)";
    default: return "the exchange failed";
    }
}

std::string_view PipeFailureReason(std::string_view name, std::uint32_t result) {
    PipeAddress address;
    PipeAddressKind const kind = MapPipeName(name, address);
    // Where \PIPE\ names are socket files, their own reasons.
    if (kind == PipeAddressKind::Unmappable && result == PipeResult::InvalidName)
        return UnmappableReason(name);
    if (kind == PipeAddressKind::TooLong && result == PipeResult::NameTooLong && !TARNEK_HAVE_ABSTRACT_SOCKETS &&
        IsLocalPipeName(name))
        return "the name is too long for a socket file in the directory of pipes (the directory's path, a /, and "
               "the name after \\PIPE\\ take at most 107 bytes)";
    if (kind == PipeAddressKind::PipeFile && result == PipeResult::AccessDenied) {
        std::string_view const directory = PipeDirectory();
        if (std::string_view const problem = PipeDirectoryProblem(directory, CheckPipeDirectory(directory.data()));
            !problem.empty())
            return problem;
    }
    struct stat status {};
    if (result != PipeResult::FileNotFound || (kind != PipeAddressKind::Path && kind != PipeAddressKind::PipeFile) ||
        Call("stat", [&] { return ::stat(address.Address.sun_path, &status); }).Failed())
        return PipeResultReason(result);
    switch (status.st_mode & S_IFMT) {
    case S_IFSOCK:
        return "no such pipe: a socket file is there, but nothing listens on it (stale, left by a server that is "
               "gone?)";
    case S_IFIFO: return "is a FIFO (a named pipe of the file system), not a socket; TARNEK talks to sockets";
    case S_IFREG: return "is a regular file, not a socket; TARNEK talks to sockets";
    case S_IFDIR: return "is a directory, not a socket; TARNEK talks to sockets";
    case S_IFCHR:
    case S_IFBLK: return "is a device, not a socket; TARNEK talks to sockets";
    default: return PipeResultReason(result);
    }
}

}  // namespace tarnek
