#include "platform/SystemHelp.h"

namespace tarnek {

// The client's own texts are written for a POSIX shell.
std::string_view const SystemHelpHeading = {};
std::string_view const SystemHelpClosing = {};
std::span<OptionHelpInPlace const> const SystemOptionHelp = {};
std::string_view const QuotedHttpRequestEnd = "'\\r\\n\\r\\n'";

}  // namespace tarnek
