#pragma once
// A terminal read without the line editor, with its Enter as the terminal
// sends it. The terminal driver would otherwise turn a CR into LF (icrnl),
// and a terminal that sends CR LF would hand over two LFs, which no reader
// can tell from Enter then Ctrl-J.
//
// While the terminal is taken, the driver turns CR into LF and LF into CR,
// and the CR it makes also ends a line. A CR typed as Enter thus still ends
// the driver's line and echoes as a line end, as it did; an LF (alone, or
// the second byte of CR LF) ends a line too. The read operation swaps the
// two back, so the input holds CR, LF or CR LF exactly as typed. Everything
// else (erase, kill, the output) stays the terminal's own; only a typed LF
// is echoed differently, as the ^M of the CR it becomes.

#include "platform/ConsoleStream.h"

namespace tarnek {

// Takes the terminal at standard input, and returns the read operation that
// gives its bytes as typed, on top of `read`; returns `read` itself when the
// terminal cannot be set. From then on the terminal is given back as it was
// found when the process stops (SIGTSTP), quits (SIGQUIT) or ends by one of
// the stop handler's signals, and taken again when it is continued.
ReadCall TakeTerminalLineEnds(ReadCall read);

// Gives the terminal back exactly as it was found, if it was taken. Safe in
// a signal handler, and to run more than once.
void GiveTerminalBack();

}  // namespace tarnek
