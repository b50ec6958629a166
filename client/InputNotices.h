#pragma once
// What standard error has said about the lines of standard input. A typed
// line that was cut is told each time, at once; a file or a pipe is told
// once per run of each mistake, so that a script's log stays readable.

#include "client/ClientBuffers.h"
#include "platform/ConsoleStream.h"

namespace tarnek {

struct InputNotices {
    bool Quiet;
    bool Typed;
    bool CutLineTold = false;
    bool LineFeedTold = false;
};

// After a line was read into `command` (`cut`: the line was longer than a
// command): a cut line, and an LF inside the command, which says that the
// input has Unix line ends and --lf was not given.
void NoteInputLine(OutputStream& err, InputNotices& notices, bool cut, TextBuffer const& command);

}  // namespace tarnek
