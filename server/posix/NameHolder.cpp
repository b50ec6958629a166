#include "server/posix/NameHolder.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/UniqueFd.h"
#include "server/ServerError.h"
#include "server/posix/PeerUser.h"

#include <fstream>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnek {

namespace {


// The command a process runs, as the kernel names it; empty where it is not
// told (another system, a process that has ended).
std::string CommandOf(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/comm");
    std::string command;
    std::getline(file, command);
    return EscapeControlBytes(command);
}

}  // namespace

std::string AddressInUseReason(int type, PipeAddress const& address) {
    PeerUser holder;
    bool known = false;
    int const other = type == SOCK_STREAM ? static_cast<int>(SOCK_SEQPACKET) : static_cast<int>(SOCK_STREAM);
    for (int const tried : {type, other}) {
        UniqueFd probe;
        if (!OpenSocket(tried, probe).Ok() || !Connect(probe.Get(), address).Ok())
            continue;
        known = IdentifyPeer(probe.Get(), getuid(), true, holder).Ok() && holder.User != UnknownUser;
        break;
    }
    if (!known)
        return DescribeError(EADDRINUSE);
    std::string reason = DescribeError(EADDRINUSE);
    reason.append(": served by ");
    if (holder.Process > 0) {
        reason.append("process ").append(std::to_string(holder.Process));
        if (std::string const command = CommandOf(holder.Process); !command.empty())
            reason.append(" (").append(command).append(")");
        reason.append(" of ");
    }
    reason.append("user ").append(std::to_string(holder.User));
    if (passwd const* const user = ::getpwuid(holder.User); user != nullptr)
        reason.append(" (").append(EscapeControlBytes(user->pw_name)).append(")");
    return reason;
}

}  // namespace tarnek
