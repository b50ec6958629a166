#pragma once
// Line editing and history for a person at a terminal. The editor is one
// more read operation behind standard input: each edited line reaches the
// stream as its bytes plus CR LF, so the reading rules (the 255-byte limit,
// 0x1A, the quit test) are the same for every kind of input.

#include "NativeHandle.h"
#include "platform/ConsoleStream.h"

#include <string_view>

namespace tarnek {

// The streams the editor works on: `Input` reads the edited lines, what
// `Output` writes last on a line is kept as the prompt, and `Error` is told
// when the history cannot be kept. The caller's console, standing over
// standard input, output and error.
struct EditorConsole {
    InputStream& Input;
    OutputStream& Output;
    OutputStream& Error;
};

// When standard input and standard output are both terminals and the
// editing library can be loaded, from now on the console's input reads
// edited lines; with `keepHistory`, the history of `pipeName` is loaded and
// each kept line saved. Otherwise (a file, a pipe, no library) nothing
// changes, and nothing is loaded.
void OpenLineEditor(EditorConsole console, std::string_view pipeName, bool keepHistory);

// What a watched handle's owner does when it has become readable while the
// editor waits for a key: writes what came, on lines of their own; false
// when the line being read is to end as at the end of input.
using WatchedArrival = bool (*)(void* context);

// As OpenLineEditor, and, while the editor waits for a key, `handle` is
// watched too (a session's connection): when it becomes readable, the line
// being typed is taken off the screen, `arrived(context)` writes above it,
// and the prompt and the line are drawn again as they were, the cursor in
// its place. True when the editor is open.
bool OpenLineEditorWatching(EditorConsole console, std::string_view pipeName, bool keepHistory, NativeHandle handle,
                            WatchedArrival arrived, void* context);

}  // namespace tarnek
