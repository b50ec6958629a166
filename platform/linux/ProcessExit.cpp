/*
 * Ends the process through std::exit, so atexit handlers still run.
 */
#include "platform/ProcessEnd.h"

#include <cstdlib>

namespace tarnek {

void ExitProcessNow(int exitCode) {
    std::exit(exitCode);
}

}  // namespace tarnek
