#pragma once
// How the end of a program is seen on any POSIX system: a SIGCHLD handler
// writes a byte to a pipe of ours (the self-pipe), which the loop watches
// for every child at once; on a byte, each child is asked by its process id
// whether it has ended (waitid), and reaped with waitpid. Only children the
// caller names are ever waited for, so others (adopted processes, see
// Adoptees.h) stay theirs.

#include <sys/types.h>

#include "platform/posix/calls/UniqueFd.h"
#include "platform/posix/calls/SystemCall.h"

namespace tarnek {

class SignalChildWatch {
public:
    // Makes the pipe and sets the handler; once per process.
    CallResult Open();
    // The descriptor to watch for reading: readable after a child has ended.
    int Notices() const { return ReadEnd.Get(); }
    // Empties the pipe. Before asking the children: a child that ends after
    // that writes a byte that the next wait sees.
    void Drain();

    // Nothing is opened per child: `exit` stays closed.
    CallResult Watch(pid_t, UniqueFd&) { return {0, 0}; }
    // Whether the child has ended (Value 1) or not (0), leaving it a zombie;
    // if so, whether it exited with status 0.
    CallResult Ended(pid_t pid, int exit, bool& succeeded) const;
    // Reaps the child: Value 1 once reaped, 0 while it runs (`wait` false).
    CallResult Reap(pid_t pid, int exit, bool wait) const;

private:
    UniqueFd ReadEnd;
    UniqueFd WriteEnd;  // written by the handler; open for as long as the process runs
};

}  // namespace tarnek
