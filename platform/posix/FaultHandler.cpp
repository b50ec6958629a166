#include "platform/posix/FaultHandler.h"

#include "platform/StandardStreams.h"
#include "platform/posix/StopHandler.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/text/ProgramPrefix.h"

#include <array>
#include <csignal>
#include <string_view>

#include <unistd.h>

namespace tarnek {

namespace {

// The handler runs on its own stack, so that a fault caused by running out
// of the main stack can still be reported.
alignas(16) constinit std::array<char, 16384> FaultStack{};
constinit volatile std::sig_atomic_t FaultSeen = 0;

std::string_view FaultName(int signal) {
    switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGILL: return "illegal instruction";
    case SIGFPE: return "arithmetic fault";
    default: return "fault";
    }
}

void WriteError(std::string_view text) {
    (void)WriteAll(STDERR_FILENO, text);  // nowhere left to report a failure
}

void OnFault(int signal) {
    // A second fault while the first is being reported ends at once.
    if (FaultSeen)
        ::_exit(128 + signal);
    FaultSeen = 1;
    RunStopCleanup();  // the terminal as it was found
    CloseStandardStreams();
    WriteError(ClientPrefix);
    WriteError(FaultName(signal));
    WriteError(", stopped\n");
    ::_exit(128 + signal);
}

}  // namespace

void InstallFaultHandler() {
    stack_t stack{};
    stack.ss_sp = FaultStack.data();
    stack.ss_size = FaultStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnFault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int const signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace tarnek
