/* Preloaded into tarnek to stand for a machine without libedit: opening
 * any library whose name holds "libedit" fails as if it were not there;
 * every other library opens as usual. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(char const* file, int mode) {
    if (file != NULL && strstr(file, "libedit") != NULL)
        return NULL;
    void* (*const next)(char const*, int) = (void* (*)(char const*, int))dlsym(RTLD_NEXT, "dlopen");
    return next(file, mode);
}
