#include "platform/windows/FaultHandler.h"

#include "platform/StandardStreams.h"
#include "platform/text/ProgramPrefix.h"
#include "platform/windows/calls/Transfer.h"

#include <string_view>

#include <windows.h>

namespace tarnek {

namespace {

// Set once and never cleared: the exchange in OnFault returns 0 to the first fault alone.
constinit LONG volatile FaultSeen = 0;

std::string_view FaultName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: return "arithmetic fault";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned access";
    default: return "fault";
    }
}

void WriteError(std::string_view text) {
    (void)WriteAll(GetStdHandle(STD_ERROR_HANDLE), text);
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* exception) {
    DWORD const code = exception->ExceptionRecord->ExceptionCode;
    // A second fault, on this thread while reporting or on another at the
    // same moment, ends at once.
    if (InterlockedExchange(&FaultSeen, 1) != 0)
        ExitProcess(code);
    // Closing first puts the program's own output ahead of the fault line; a fault during this
    // call finds FaultSeen set and exits with its own code.
    CloseStandardStreams();
    WriteError(ClientPrefix);
    WriteError(FaultName(code));
    WriteError(", stopped\r\n");
    ExitProcess(code);
}

}  // namespace

void InstallFaultHandler() {
    SetUnhandledExceptionFilter(OnFault);
}

}  // namespace tarnek
