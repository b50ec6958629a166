// What this system can check about an exchange. Nothing tells the user a
// server runs as, so that option is refused. (A reply timeout is the pipe
// call's own: NamedPipeCall.cpp.)

#include "platform/NamedPipeCall.h"

#include "platform/windows/calls/ErrorText.h"

namespace tarnek {

bool ServerUserCheckAvailable() {
    return false;
}

ServerUserRule RequireServerUser(ExchangeRules&, std::string_view) {
    return ServerUserRule::NotAvailable;
}

std::string_view OtherServerUser(ExchangeNotes const&) {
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
    case PipeResult::Timeout: return "no reply in time";
    case PipeResult::GeneralFailure: return "the exchange failed (a system call failed)";
    default: {
        // Any other code is the system's: said in its words. One text at a
        // time is ever needed.
        static ErrorTextRoom room;
        return SystemErrorMessage(result, room);
    }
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
