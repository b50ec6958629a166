// What this system can check about an exchange. CallNamedPipeA waits for its
// reply without limit and tells nothing of the server, so a reply timeout and
// a server's user cannot be had: both options are refused.

#include "platform/NamedPipeCall.h"

namespace tarnek {

bool SetReplyTimeout(std::uint32_t milliseconds) {
    return milliseconds == 0;
}

bool ServerUserCheckAvailable() {
    return false;
}

ServerUserRule RequireServerUser(std::string_view) {
    return ServerUserRule::NotAvailable;
}

std::string_view OtherServerUser() {
    return {};
}

std::string_view PipeResultReason(std::uint32_t result) {
    switch (result) {
    case PipeResult::Success: return "success";
    case PipeResult::FileNotFound: return "no such pipe";
    case PipeResult::AccessDenied: return "access denied";
    case PipeResult::BadNetworkPath: return "the remote machine cannot be reached";
    case PipeResult::BrokenPipe: return "the server closed the pipe without a reply";
    case PipeResult::InvalidName: return "the pipe name is not valid";
    case PipeResult::PipeBusy: return "every instance of the pipe is busy";
    case PipeResult::MoreData: return "the reply is longer than 255 bytes";
    default: return "the exchange failed";
    }
}

// A name here is a pipe or nothing: no other kind of file answers to it.
std::string_view PipeFailureReason(std::string_view, std::uint32_t result) {
    return PipeResultReason(result);
}

std::string_view const PipeNamespaceHelp =
    "\\PIPE\\name is the local pipe \\\\.\\pipe\\name; \\\\server\\PIPE\\name is a pipe\n"
    "on another machine.";

}  // namespace tarnek
