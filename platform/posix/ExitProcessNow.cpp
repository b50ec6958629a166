#include "platform/EndProcess.h"

#include <csignal>
#include <cstdlib>

namespace tarnek {

void ExitProcessNow(int exitCode) {
    std::exit(exitCode);
}

void RaiseSignal(int signal) {
    std::raise(signal);
}

}  // namespace tarnek
