#pragma once
// `tarnek -s`: the dialogue, or the -c commands, over one connection held
// for the whole run. Every command goes over it in order, and each message
// the server sends is the reply of the request that waits for one; what it
// sends while none waits (an event, a notice) is written as it comes:
// before the next prompt and reply in a scripted run, above the prompt at a
// terminal. The server may speak first (--greeting). When it closes the
// session, one line says so, and a command left unsent fails the run as a
// failed exchange does. Allocates nothing: the exchange's buffers serve
// every message.

#include "client/ClientOptions.h"
#include "client/CommandLoop.h"
#include "client/PipeTransaction.h"
#include "platform/ArgumentText.h"

namespace tarnek {

[[noreturn]] void RunSessionDialogue(ArgumentPieces arguments, ClientOptions const& options, ClientConsole console,
                                     PipeExchange& exchange, TextBuffer& command);

}  // namespace tarnek
