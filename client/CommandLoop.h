#pragma once

namespace tarnek {

// The client's whole control flow: takes the pipe name from the first
// argument word, then prompts, reads a command, exchanges it with the pipe's
// server and writes the reply or "Broken pipe", until a command that begins
// with "quit" or the end of input. Never returns; the process ends through
// EndProcess.
[[noreturn]] void CommandLoop();

}  // namespace tarnek
