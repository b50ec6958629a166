#include "client/InputNotices.h"

#include "client/Messages.h"

#include <string_view>

namespace tarnek {

void NoteInputLine(OutputStream& err, InputNotices& notices, bool cut, TextBuffer const& command) {
    if (notices.Quiet)
        return;
    if (cut && (notices.Typed || !notices.CutLineTold)) {
        ReportCutLine(err);
        notices.CutLineTold = true;
    }
    if (!notices.Typed && !notices.LineFeedTold && std::string_view(command.data()).find('\n') != std::string_view::npos) {
        ReportLineFeedInput(err);
        notices.LineFeedTold = true;
    }
}

}  // namespace tarnek
