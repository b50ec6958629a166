#pragma once
// The process's standard input (handle 0) and standard output (handle 1).
// They are set up by the start-up before the command loop runs and closed by
// the end of the process.

#include "platform/ConsoleStream.h"

namespace tarnek {

extern InputStream StandardInput;
extern OutputStream StandardOutput;

// True once a read or write on either standard stream has failed.
bool ConsoleFailed();

// Decides how each stream treats its handle, from the handle's kind.
void OpenStandardStreams();

// Hands what is still buffered for standard output to the system. Safe to
// run more than once, and from the fault handler.
void CloseStandardStreams();

}  // namespace tarnek
