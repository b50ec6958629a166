#include "server/linux/PidfdChildWatch.h"

#include "platform/linux/calls/LinuxCalls.h"
#include "platform/posix/calls/Calls.h"

namespace tarnek {

CallResult PidfdChildWatch::Watch(pid_t pid, UniqueFd& exit) {
    return OpenProcessFd(pid, exit);
}

CallResult PidfdChildWatch::Ended(pid_t, int exit, bool& succeeded) const {
    return ProcessEnded(exit, succeeded);
}

CallResult PidfdChildWatch::Reap(pid_t, int exit, bool wait) const {
    return ReapProcess(exit, wait);
}

}  // namespace tarnek
