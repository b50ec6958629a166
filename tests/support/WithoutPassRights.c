/* Preloaded into tarnek and tarnek-server to stand for a kernel before
 * Linux 6.16, which has no SO_PASSRIGHTS: setting or reading that socket
 * option fails with ENOPROTOOPT, as such a kernel answers; every other
 * option goes through. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>

enum { PassRightsOption = 83 };

int setsockopt(int fd, int level, int name, void const* value, socklen_t length) {
    if (level == SOL_SOCKET && name == PassRightsOption) {
        errno = ENOPROTOOPT;
        return -1;
    }
    int (*const next)(int, int, int, void const*, socklen_t) =
        (int (*)(int, int, int, void const*, socklen_t))dlsym(RTLD_NEXT, "setsockopt");
    return next(fd, level, name, value, length);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    if (level == SOL_SOCKET && name == PassRightsOption) {
        errno = ENOPROTOOPT;
        return -1;
    }
    int (*const next)(int, int, int, void*, socklen_t*) =
        (int (*)(int, int, int, void*, socklen_t*))dlsym(RTLD_NEXT, "getsockopt");
    return next(fd, level, name, value, length);
}
