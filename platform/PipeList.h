#pragma once
// The list of pipes that exist right now, for people and for completion.

namespace tarnek {

// Writes to standard output, one per line and sorted, the name of every
// local pipe (\PIPE\name) that a server is listening on, as a user types it.
// With `all`, the other sockets a client here could name follow: on Linux
// the file-system paths of listening Unix-domain sockets that the user may
// connect to, each followed by a tab and its kind ("stream" or "packet").
// A control byte in a name is written as \xHH. Returns the exit code: 0,
// also when there is nothing to list; 1 when the list could not be read or
// held more names than fit (the reason on standard error).
int ListPipes(bool all);

}  // namespace tarnek
