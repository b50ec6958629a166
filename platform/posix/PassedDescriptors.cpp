// Where sockets cannot refuse passed descriptors: every socket may receive
// them, and the callers take care of whatever arrives (PassedHandOver.h, the
// server's closer).

#include "platform/posix/PassedDescriptors.h"

namespace tarnek {

bool RefusePassedDescriptors(int) {
    return false;
}

bool RefusesPassedDescriptors(int) {
    return false;
}

}  // namespace tarnek
