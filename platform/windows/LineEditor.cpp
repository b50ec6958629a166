// A Windows console edits the line itself (cursor keys, F7 history), so the
// client adds no editor of its own there.

#include "platform/LineEditor.h"

namespace tarnek {

void OpenLineEditor(EditorConsole, std::string_view, bool) {}

bool OpenLineEditorWatching(EditorConsole, std::string_view, bool, NativeHandle, WatchedArrival, void*) {
    return false;
}

}  // namespace tarnek
