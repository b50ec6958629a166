#pragma once
// The program --exec runs for one request: started without a shell, fed
// through a pipe on its standard input, read through a pipe on its standard
// output.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "server/ServerError.h"
#include "platform/posix/calls/UniqueFd.h"

namespace tarnek {

struct ChildProcess {
    pid_t Pid = -1;   // also the id of its process group
    UniqueFd Exit;    // its pidfd, where the system has them: readable once it has ended
    UniqueFd Input;   // our end of its standard input; non-blocking
    UniqueFd Output;  // our end of its standard output; non-blocking
};

// Descriptors a program takes while it starts: the two pipes (four ends)
// and the pidfd; three of them stay ours while it runs.
inline constexpr long ProgramStartDescriptors = 5;
inline constexpr long ProgramRunDescriptors = 3;

// Starts program[0] (looked up in PATH) with program[1..] as its arguments.
// The child starts with an empty signal mask, every signal at its default,
// no descriptors but its two pipes and the server's standard error, and a
// process group of its own, so that EndProgramGroup reaches whatever it
// starts. How its end is seen is the caller's (ProgramStage.h): Exit stays
// closed.
std::optional<ServerError> StartProgram(std::vector<std::string> const& program, ChildProcess& child);

// SIGKILL to the program's whole process group, and to the program in case
// it has left it. Only before the program is reaped: until then neither its
// id nor its group's can have been reused, so no one else is hit.
void EndProgramGroup(pid_t pid);

}  // namespace tarnek
