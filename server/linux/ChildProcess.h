#pragma once
// The program --exec runs for one request: started without a shell, fed
// through a pipe on its standard input, read through a pipe on its standard
// output.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "server/ServerError.h"
#include "platform/posix/UniqueFd.h"

namespace tarnek {

struct ChildProcess {
    pid_t Pid = -1;
    UniqueFd Input;   // our end of its standard input; non-blocking
    UniqueFd Output;  // our end of its standard output; non-blocking
};

// Starts program[0] (looked up in PATH) with program[1..] as its arguments.
// The child starts with an empty signal mask, every signal at its default,
// no descriptors but its two pipes and the server's standard error, and a
// process group of its own, so that KillProgram reaches whatever it starts.
std::optional<ServerError> StartProgram(std::vector<std::string> const& program, ChildProcess& child);

// SIGKILL to the child's process group and the child. Only for a child that
// has not been reaped: until then its id cannot have been reused.
void KillProgram(pid_t pid);

}  // namespace tarnek
