#include "platform/EndProcess.h"

#include <windows.h>

namespace tarnek {

void ExitProcessNow(int exitCode) {
    ExitProcess(static_cast<UINT>(exitCode));
}

// Nothing on Windows defers a signal (Ctrl+C and Ctrl+Break keep the
// system's handling, which ends the process at once), so this only ends the
// process as such a signal would, should it ever be reached.
void RaiseSignal(int signal) {
    ExitProcess(static_cast<UINT>(128 + signal));
}

}  // namespace tarnek
