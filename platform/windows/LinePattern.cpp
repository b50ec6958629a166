// Windows has no regular-expression library in its C run-time, and the
// client takes none of its own: --reply-until is refused at the start.

#include "platform/LinePattern.h"

namespace tarnek {

LinePatternResult CompileLinePattern(std::string_view pattern, std::string_view& why) {
    (void)pattern;
    why = {};
    return LinePatternResult::NotAvailable;
}

bool MatchesLinePattern(char const* line, std::size_t length) {
    (void)line;
    (void)length;
    return false;
}

}  // namespace tarnek
