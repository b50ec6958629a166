/*
 * Closes the streams before asking ConsoleFailed(), whose yes turns only exit code 0 into 1.
 */
#include "platform/ProcessEnd.h"

#include "platform/StandardStreams.h"

#include <windows.h>

namespace tarnek {

void EndProcess(int exitCode) {
    CloseStandardStreams();
    if (exitCode == 0 && ConsoleFailed())
        exitCode = 1;
    ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace tarnek
