#pragma once

namespace tarnek {

// Turns a processor or system fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) into
// the end of the process: standard output is flushed as at a normal end, one
// line goes to standard error, and the exit code is 128 plus the signal.
void InstallFaultHandler();

}  // namespace tarnek
