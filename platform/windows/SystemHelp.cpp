// --help for people at cmd or PowerShell: examples they can paste, quoting
// as Windows reads it, and no line editor or history file of ours (the
// console edits the line itself).

#include "platform/SystemHelp.h"

namespace tarnek {

std::string_view const SystemHelpHeading =
    "\n"
    "\n"
    "Without options, PIPE_NAME is the first word exactly as typed, up to the\n"
    "first blank or tab: double quotes are part of it. Once a word begins with a\n"
    "hyphen (an option), the whole command line is read by the rules of Windows:\n"
    "a word in double quotes may hold blanks (-c \"set level 3\", or a name such\n"
    "as -v \"\\PIPE\\my pipe\"), and \\\" is a double quote inside it.\n"
    "\n"
    "Options, before or after PIPE_NAME; \"--\" ends them, and other words after\n"
    "PIPE_NAME are ignored. /? is --help:\n";

namespace {

// The console edits the line and keeps what was typed; Windows has pipes
// and no other kind of name.
constexpr OptionHelpInPlace OptionRows[] = {
    {"--no-edit", "changes nothing here: the console edits the line"},
    {"--no-history", "changes nothing here: no history file is kept"},
    {"--session",
     "one connection for the whole run: every command and\n"
     "every -c goes over it in order, and what the server\n"
     "sends unasked is written as it comes. Needs framed\n"
     "replies: a message-mode pipe, or a byte-mode pipe\n"
     "with a framing option (--reply-end ...)"},
    {"--list",
     "write the pipes of this machine (\\\\.\\pipe\\*), one\n"
     "per line as \\PIPE\\name and sorted, instead of a\n"
     "session; --all adds nothing"},
};

}  // namespace

// Constant-initialised: the client runs no constructors of its own.
constinit std::span<OptionHelpInPlace const> const SystemOptionHelp{OptionRows};

// cmd keeps single quotes as they are; double quotes serve cmd and
// PowerShell alike.
std::string_view const QuotedHttpRequestEnd = "\"\\r\\n\\r\\n\"";

std::string_view const SystemHelpClosing =
    "\n"
    "The console edits each line itself (arrow keys; F7 shows the lines typed).\n"
    "\n"
    "Examples (cmd and PowerShell):\n"
    "  tarnek \\PIPE\\ECHO\n"
    "  tarnek -t 2.5 -c status -c \"set level 3\" \\PIPE\\SVC\n"
    "  tarnek -v \"\\PIPE\\my pipe\"\n"
    "  type commands.txt | tarnek --status \\PIPE\\SVC\n"
    "\n"
    "Exit status: 0 after quit, at the end of input, or when every -c command got\n"
    "its reply; 1 no pipe name (the line \"Use TARNEK <pipe_name>\" is written), or\n"
    "standard input or output failed; 2 a bad command line; 3 an exchange failed,\n"
    "with -c or --status; after a fault (an access violation, say), the\n"
    "exception code, with one line on standard error that names the fault.\n";

}  // namespace tarnek
