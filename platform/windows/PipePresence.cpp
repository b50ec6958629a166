#include "platform/PipePresence.h"

namespace tarnek {

// A pipe's name is asked of the system by opening it, which a byte-mode
// server would count as a client: nothing is told here.
bool NothingServesYet(std::string_view) {
    return false;
}

}  // namespace tarnek
