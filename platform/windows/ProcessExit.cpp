#include "platform/ProcessEnd.h"

#include <windows.h>

namespace tarnek {

void ExitProcessNow(int exitCode) {
    ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace tarnek
