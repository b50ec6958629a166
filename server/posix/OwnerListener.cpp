#include "server/posix/OwnerListener.h"

#include <string>

#include "platform/posix/names/OwnerSocket.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/names/PipeDirectory.h"

namespace tarnek {

namespace {

constexpr std::string_view BindAction = "bind";
constexpr std::string_view TooLongReason = "the owner's socket would be longer than 107 bytes";
constexpr std::string_view WithoutIt =
    "; serving without it, where the server's own user counts as one of the other users";

// Messages name the owner's socket, and the path it is the owner's way to.
std::string OwnerSocketSubject(std::string_view file, std::string_view path) {
    std::string subject(file);
    subject.append(" (the owner's socket of ").append(path).append(")");
    return subject;
}

}  // namespace

std::optional<ServerError> OpenOwnerListener(ServerOptions const& options, Listener const& main, Listener& owner) {
    if (!OwnerSocketsUsed || !options.AnyUser || main.FileName.empty())
        return std::nullopt;
    PipeAddress ignored;
    if (MapPipeName(options.PipeName, ignored) != PipeAddressKind::Path)
        return std::nullopt;
    std::string_view const directory = PipeDirectory();
    PipeAddress address;
    std::optional<ServerError> failure;
    if (!OwnerSocketAddress(directory, main.Device, main.Inode, address)) {
        failure = UnableTo(BindAction, options.PipeName, TooLongReason);
    } else {
        std::string const file = address.Address.sun_path;
        ServerOptions named = options;
        named.PipeName = OwnerSocketSubject(file, options.PipeName);
        if (std::string_view const problem = PreparePipeDirectory(); !problem.empty())
            failure = UnableTo(BindAction, named.PipeName, problem);
        else
            failure = OpenOwnerOnlyListener(named, file, main.Passing, owner);
    }
    if (failure)
        failure->Text.append(WithoutIt);
    return failure;
}

bool ReachedByOwnerAlone(ServerOptions const& options) {
    PipeAddress ignored;
    return OwnerSocketsUsed && MapPipeName(options.PipeName, ignored) == PipeAddressKind::PipeFile;
}

}  // namespace tarnek
