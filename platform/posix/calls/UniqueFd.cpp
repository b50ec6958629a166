/*
 * Closes a descriptor and drops the result, so failures go unreported.
 */
#include "platform/posix/calls/UniqueFd.h"

#include <unistd.h>

namespace tarnek {

void CloseDescriptor(int fd) {
    (void)::close(fd);
}

}  // namespace tarnek
