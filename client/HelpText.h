#pragma once
// The fixed texts about the program itself, and the help they make with the
// option table. Lines end in '\n' here and are written with the system's
// own line end.

#include "client/OptionTable.h"
#include "platform/SystemHelp.h"

#include <string_view>

namespace tarnek {

inline constexpr std::string_view UsageLine = "Use TARNEK <pipe_name>";

inline constexpr std::string_view ProgramName = "tarnek";

// Follows the usage line when the command line is refused.
inline constexpr std::string_view HelpPointer = "Try 'tarnek --help' for more information.";

inline constexpr std::string_view HelpIntroduction =
    "Usage: tarnek [OPTIONS] PIPE_NAME\n"
    "       tarnek --list [--all]\n"
    "\n"
    "Sends each command to the server of the named pipe PIPE_NAME as one request\n"
    "message and writes its one reply. Commands come from standard input, one per\n"
    "line, after the prompt \"Enter command : \"; a line ends at CR (CR LF is one\n"
    "line end) and holds at most 255 bytes. A failed exchange writes \"Broken pipe\".\n"
    "A command that begins with \"quit\" is sent, its reply written, and the\n"
    "session ends; so does the end of input or a byte 0x1A.\n"
    "\n";

// The two lines about the namespace come from the platform between these.

inline constexpr std::string_view HelpOptionsHeading =
    "\n"
    "\n"
    "Options, before or after PIPE_NAME; \"--\" ends them, and a name that begins\n"
    "with '-' is written ./-name or after \"--\". Other words after PIPE_NAME are\n"
    "ignored:\n";

// The option table's rows come between these.

inline constexpr std::string_view HelpClosing =
    "\n"
    "When standard input and output are terminals, lines are edited with libedit\n"
    "(emacs keys, ~/.editrc; Up and Down walk the history, Ctrl-R searches it;\n"
    "Ctrl-D on an empty line ends the session). The history of each pipe is kept\n"
    "in $XDG_STATE_HOME/tarnek/ (~/.local/state/tarnek/), at most 1000 lines;\n"
    "empty lines and lines that begin with a blank or a tab are not kept.\n"
    "\n"
    "Examples:\n"
    "  tarnek '\\PIPE\\ECHO'\n"
    "  printf 'status\\nquit\\n' | tarnek --lf -v '\\PIPE\\SVC'\n"
    "  tarnek -t 2.5 -c status -c 'set level 3' '\\PIPE\\SVC'\n"
    "  tarnek -e lf -m 1M --raw -c 'show info' /run/haproxy/admin.sock\n"
    "\n"
    "Exit status: 0 after quit, at the end of input, or when every -c command got\n"
    "its reply; 1 no pipe name (the line \"Use TARNEK <pipe_name>\" is written), or\n"
    "standard input or output failed; 2 a bad command line; 3 an exchange failed,\n"
    "with -c or --status; 128+n ended by fault signal n.\n";

// What a system gives in place of the heading, the closing and some rows
// (platform/SystemHelp.h); empty: the texts here.
struct HelpInPlace {
    std::string_view Heading;
    std::string_view Closing;
    std::span<OptionHelpInPlace const> Rows;
};

// Calls write(piece) with the pieces of --help in order: the introduction,
// `pipeNamespace` (the platform's two lines about names), the heading, the
// option table's rows, and the closing; `serverUserAvailable` picks
// --server-user's row, `datagramAvailable` --no-reply's.
template <typename Write>
void WriteHelpText(std::string_view pipeNamespace, bool serverUserAvailable, Write&& write,
                   HelpInPlace const& system = {}, bool datagramAvailable = true) {
    write(HelpIntroduction);
    write(pipeNamespace);
    write(system.Heading.empty() ? HelpOptionsHeading : system.Heading);
    for (ClientOption const& option : ClientOptionTable) {
        OptionText text = option.Text;
        bool const available = option.NeedsDatagramSockets ? datagramAvailable : serverUserAvailable;
        if (!option.HelpUnavailable.empty() && !available)
            text.Help = option.HelpUnavailable;
        for (OptionHelpInPlace const& row : system.Rows)
            if (row.Long == text.Long)
                text.Help = row.Help;
        WriteOptionText(text, ClientHelpColumns, write);
    }
    write(system.Closing.empty() ? HelpClosing : system.Closing);
}

}  // namespace tarnek
