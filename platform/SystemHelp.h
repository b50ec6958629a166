#pragma once
// What the client's --help says that depends on where its users meet it,
// beyond the lines about pipe names (PipeNamespaceHelp): how the command
// line is read, line editing, examples in the users' own shell, exit codes
// after a fault. Empty on a POSIX system, whose help is the client's own
// text; Windows gives texts for cmd and PowerShell.

#include <span>
#include <string_view>

namespace tarnek {

// An option's row said otherwise on this system: the option's long name
// ("--no-edit") and the help in its place, lines ending in '\n' as in the
// option table.
struct OptionHelpInPlace {
    std::string_view Long;
    std::string_view Help;
};

// In place of the paragraph that leads to the options' rows.
extern std::string_view const SystemHelpHeading;
// In place of everything after the options' rows.
extern std::string_view const SystemHelpClosing;
// Rows of options that do something else here, or nothing.
extern std::span<OptionHelpInPlace const> const SystemOptionHelp;
// The value of -e that ends an HTTP request, quoted as the users' shell
// needs it, for a hint they may paste.
extern std::string_view const QuotedHttpRequestEnd;

}  // namespace tarnek
