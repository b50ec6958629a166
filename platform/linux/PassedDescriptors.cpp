/*
 * Turns off a socket's acceptance of descriptors sent by its peer, and reads that setting back
 * from the kernel.
 */
#include "platform/posix/PassedDescriptors.h"

#include "platform/posix/calls/SystemCall.h"

namespace tarnek {

namespace {

// SOL_SOCKET option of Linux 6.16, which older C library headers lack.
#ifdef SO_PASSRIGHTS
constexpr int PassRightsOption = SO_PASSRIGHTS;
#else
constexpr int PassRightsOption = 83;
#endif

}  // namespace

// False also where the kernel does not know the option, and the socket then stays as it was.
bool RefusePassedDescriptors(int fd) {
    int const off = 0;
    return Call("setsockopt", [&] { return ::setsockopt(fd, SOL_SOCKET, PassRightsOption, &off, sizeof off); }).Ok();
}

// A failed query counts as not refusing; `value` starts at 1, so only a 0 from the kernel gives
// true.
bool RefusesPassedDescriptors(int fd) {
    int value = 1;
    socklen_t length = sizeof value;
    return Call("getsockopt", [&] { return ::getsockopt(fd, SOL_SOCKET, PassRightsOption, &value, &length); }).Ok() &&
           value == 0;
}

}  // namespace tarnek
