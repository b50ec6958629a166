#pragma once
// Standard error, written without ever blocking: a standard error that
// nobody reads (a full pipe, a stopped terminal) must not stop the server
// from serving or from answering SIGTERM. A line that cannot be written
// whole at once is dropped and counted, and the count is written as soon as
// a later line can be.

#include <string_view>

namespace tarnek {

// Decides once how to write to descriptor 2 without blocking. A pipe, FIFO
// or terminal is opened afresh through /proc/self/fd/2, so that O_NONBLOCK
// is set on our own open file and never on one we share with the shell or
// with the programs we run; a socket takes MSG_DONTWAIT; a regular file
// never blocks. Without /proc, a line is written only when poll(2) says
// the descriptor is ready.
void PrepareErrorOutput();

// Writes one whole line (ending in '\n'), or drops it; false when dropped.
bool WriteErrorLine(std::string_view line);

// Writes the count of dropped lines, if there is one to write; for the end.
void WriteDroppedCount();

}  // namespace tarnek
