#pragma once
// How the end of a program is seen on Linux: each child has a pidfd of its
// own, readable once it has ended, watched under its exchange's key, so an
// end wakes exactly the exchange it concerns. The pidfd also names the
// child when it is reaped, so no id can be mistaken for another's.

#include <sys/types.h>

#include "platform/posix/calls/UniqueFd.h"
#include "platform/posix/calls/SystemCall.h"

namespace tarnek {

class PidfdChildWatch {
public:
    CallResult Open() { return {0, 0}; }
    // Nothing is shared by all children.
    int Notices() const { return -1; }
    void Drain() {}

    // Opens the child's pidfd into `exit`.
    CallResult Watch(pid_t pid, UniqueFd& exit);
    // Whether the child has ended (Value 1) or not (0), leaving it a zombie;
    // if so, whether it exited with status 0.
    CallResult Ended(pid_t pid, int exit, bool& succeeded) const;
    // Reaps the child: Value 1 once reaped, 0 while it runs (`wait` false).
    CallResult Reap(pid_t pid, int exit, bool wait) const;
};

}  // namespace tarnek
