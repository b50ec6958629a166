// The children of the calling thread, as Linux lists them in /proc.

#include "platform/linux/calls/LinuxCalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnek {

#if TARNEK_HAVE_SUBREAPER
CallResult ListChildren(std::vector<pid_t>& children) {
    children.clear();
    CallResult const opened = Call("open", [] { return ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC); });
    if (!opened.Ok())
        return opened;
    UniqueFd const file(static_cast<int>(opened.Value));
    // "PID PID ... " with a blank after each; a number may span two reads.
    char text[512];
    long pid = 0;
    bool inNumber = false;
    for (;;) {
        CallResult const got = Call("read", [&] { return ::read(file.Get(), text, sizeof text); });
        if (!got.Ok())
            return got;
        if (got.Value == 0)
            break;
        for (long i = 0; i < got.Value; ++i) {
            char const c = text[i];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                children.push_back(static_cast<pid_t>(pid));
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber)
        children.push_back(static_cast<pid_t>(pid));
    return {0, 0, opened.Which};
}
#endif

}  // namespace tarnek
