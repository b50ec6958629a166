#pragma once
// Line editing and history for a person at a terminal. The editor is one
// more read operation behind standard input: each edited line reaches the
// stream as its bytes plus CR LF, so the reading rules (the 255-byte limit,
// 0x1A, the quit test) are the same for every kind of input.

#include <string_view>

namespace tarnek {

// When standard input and standard output are both terminals and the
// editing library can be loaded, from now on standard input reads edited
// lines; with `keepHistory`, the history of `pipeName` is loaded and each
// kept line saved. Otherwise (a file, a pipe, no library) nothing changes,
// and nothing is loaded.
void OpenLineEditor(std::string_view pipeName, bool keepHistory);

}  // namespace tarnek
