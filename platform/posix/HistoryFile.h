#pragma once
// Where the history of one pipe is kept: a file named after the pipe in
// $XDG_STATE_HOME/tarnek/ (by default ~/.local/state/tarnek/), a directory
// that only the user may enter. The directory is opened once and checked;
// the file is then always reached through that open directory, so that
// nobody can swap a directory on the way for one of their own.

#include <string_view>

namespace tarnek {

// Opens (creating as needed) the private history directory, makes sure the
// pipe's history file exists with mode 0600 and belongs to the user, and
// returns a path to it for the editing library. nullptr when no history can
// be kept; `problem` then says why, unless there is simply no home.
char const* OpenHistoryFile(std::string_view pipeName, std::string_view& problem);

// The file name that keeps the history of `pipeName` (exposed for tests):
// names of the local namespace in capitals, as the pipe call sees them;
// every byte but letters, digits, '-', '_' and a '.' that does not lead
// written as %XX; a long name shortened and given a hash of the whole.
// `name` holds at least HistoryFileNameSize bytes; returns the length.
inline constexpr std::size_t HistoryFileNameSize = 256;
std::size_t HistoryFileName(std::string_view pipeName, char* name);

}  // namespace tarnek
