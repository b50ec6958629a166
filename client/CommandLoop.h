#pragma once

#include "client/ClientBuffers.h"
#include "platform/ArgumentText.h"
#include "platform/ConsoleStream.h"

namespace tarnek {

// The streams the client reads and writes: standard input, standard output
// and standard error, opened by the start-up.
struct ClientConsole {
    InputStream& Input;
    OutputStream& Output;
    OutputStream& Error;
};

// The client's whole control flow: reads the options and the pipe name
// from the argument pieces, then prompts, reads a command, exchanges it
// with the pipe's server and writes the reply or "Broken pipe", until a
// command that begins with "quit" or the end of input. Works on `buffers`
// alone, and talks through `console`. Never returns; the process ends
// through EndProcess.
[[noreturn]] void CommandLoop(ArgumentPieces arguments, ClientConsole console, ClientBuffers& buffers);

}  // namespace tarnek
