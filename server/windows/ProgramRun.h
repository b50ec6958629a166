#pragma once
// The program --exec runs for one request, on Windows: started without a
// shell, inside a job object of its own so that it and everything it starts
// end together, with the request on its standard input and its standard
// output collected as the reply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "server/ServerError.h"

namespace tarnek {

struct ProgramOutcome {
    // The program's whole standard output, when it ended with exit code 0
    // within the time limit and wrote at most LargestProgramOutput bytes.
    std::optional<std::string> Reply;
    // Set when the program could not be started; the server reports it.
    std::optional<ServerError> Trouble;
    // Why a program that ran gave no reply ("NAME exited with code 1"); the
    // server reports it.
    std::string NoReply;
};

// Runs program[0] (found as CreateProcess finds it: the server's own folder,
// the current folder, the system folders, then PATH) with program[1..] as
// its arguments. Waits at most `limitMilliseconds` for it, and ends the whole
// job when it is done, whatever the outcome.
ProgramOutcome RunProgram(std::vector<std::string> const& program, std::string_view request,
                          DWORD limitMilliseconds);

}  // namespace tarnek
