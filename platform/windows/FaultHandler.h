#pragma once

namespace tarnek {

// Turns an exception nobody handles (access violation, illegal instruction,
// stack overflow ...) into the end of the process: standard output is
// flushed as at a normal end, one line goes to standard error, and the exit
// code is the exception's code (0xC0000005 for an access violation).
void InstallFaultHandler();

}  // namespace tarnek
