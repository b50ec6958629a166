#include "platform/EndProcess.h"

#include "platform/StandardStreams.h"

namespace tarnek {

void EndProcess(int exitCode) {
    CloseStandardStreams();
    if ((exitCode == 0 || exitCode == ExitExchangeFailed) && ConsoleFailed())
        exitCode = 1;
    ExitProcessNow(exitCode);
}

}  // namespace tarnek
