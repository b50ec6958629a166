#include "platform/ProcessEnd.h"

#include "platform/StandardStreams.h"

#include <cstdlib>

namespace tarnek {

void EndProcess(int exitCode) {
    CloseStandardStreams();
    if (exitCode == 0 && ConsoleFailed())
        exitCode = 1;
    std::exit(exitCode);
}

}  // namespace tarnek
