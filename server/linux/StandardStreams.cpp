#include "server/linux/StandardStreams.h"

#include <unistd.h>

#include "server/linux/SystemCall.h"

namespace tarnek {

bool EnsureStandardStreams() {
    for (;;) {
        FdResult opened = OpenNullDevice();
        if (!opened.Ok())
            return false;
        if (opened.Fd.Get() > STDERR_FILENO)
            return true;  // 0, 1 and 2 are all taken; this one closes again
        (void)opened.Fd.Release();  // now fills a missing standard stream
    }
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        SysResult const written = Write(fd, text.data(), text.size());
        if (!written.Ok() || written.Value == 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written.Value));
    }
    return true;
}

}  // namespace tarnek
