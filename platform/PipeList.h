#pragma once
// The list of pipes that exist right now, for people and for completion.

#include "platform/ConsoleStream.h"

namespace tarnek {

// Writes to `output`, one per line and sorted, the name of every
// local pipe (\PIPE\name) that a server is listening on, as a user types it.
// With `all`, the other sockets a client here could name follow: on Linux
// the file-system paths of listening Unix-domain sockets that the user may
// connect to and the other abstract ones (as @name), each followed by a tab
// and its kind ("stream" or "packet"). Every name is written as a terminal
// is to show it (EscapedText.h). Returns the exit code: 0, also when there
// is nothing to list; 1 when the list could not be read or held more names
// than memory could (the reason on standard error).
int ListPipes(bool all, OutputStream& output);

}  // namespace tarnek
