#pragma once
// The fixed texts about the program itself. Lines end in '\n' here and are
// written with the system's own line end.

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

inline constexpr std::string_view HelpOptions =
    "\n"
    "\n"
    "Options, before or after PIPE_NAME; \"--\" ends them, and a name that begins\n"
    "with '-' is written ./-name or after \"--\". Other words after PIPE_NAME are\n"
    "ignored:\n"
    "  -c COMMAND            send COMMAND and write its reply and a line end;\n"
    "                        no prompt, nothing read from standard input, quit\n"
    "                        is an ordinary command. May be given several times:\n"
    "                        sent in order; the first failed exchange stops the\n"
    "                        run with its reason on standard error and exit 3.\n"
    "  -v, --explain         after each \"Broken pipe\", write the pipe name, the\n"
    "                        reason and the result code on standard error (the\n"
    "                        default when standard input and error are terminals)\n"
    "      --quiet           at a terminal too, only \"Broken pipe\"\n"
    "      --status          exit 3 instead of 0 when any exchange failed\n"
    "  -t, --reply-timeout SECONDS\n"
    "                        give up on a reply after SECONDS (0.001 to 86400;\n"
    "                        fractions allowed): the exchange fails, result 121\n"
    "      --lf              an LF alone also ends a command, for input written\n"
    "                        with Unix line ends; CR LF stays one line end\n"
    "  -e, --request-end SEQ add SEQ to every request, after the command: lf,\n"
    "                        crlf, nul, or bytes with the escapes \\n \\r \\t \\0\n"
    "                        \\\\ \\xHH; line-based services need it (-e lf)\n"
    "  -m, --max-reply SIZE  accept replies of up to SIZE bytes (255 to 1024M;\n"
    "                        K and M multiply by 1024); the memory is taken only\n"
    "                        as a reply needs it and given back once it is written\n"
    "      --raw             write each reply exactly as received: NUL bytes too,\n"
    "                        and no line end after it\n";

inline constexpr std::string_view HelpServerUser =
    "      --server-user USER\n"
    "                        exchange only with a server that runs as USER (a\n"
    "                        name, or a number), checked before the request is\n"
    "                        sent; any other server fails the exchange, result 5\n";

inline constexpr std::string_view HelpNoServerUser =
    "      --server-user USER\n"
    "                        not available: this system cannot tell the user\n"
    "                        a server runs as, so the option is refused\n";

inline constexpr std::string_view HelpRest =
    "      --no-edit         no line editing at a terminal\n"
    "      --no-history      keep no history: none is read or written\n"
    "      --list [--all]    write the pipes servers listen on, one per line and\n"
    "                        sorted, instead of a session; with --all, then the\n"
    "                        other sockets you may connect to (paths, @names)\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the version and exit\n"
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
    "  tarnek -e lf -m 1M -c 'show info' /run/haproxy/admin.sock\n"
    "\n"
    "Exit status: 0 after quit, at the end of input, or when every -c command got\n"
    "its reply; 1 no pipe name (the line \"Use TARNEK <pipe_name>\" is written), or\n"
    "standard input or output failed; 2 a bad command line; 3 an exchange failed,\n"
    "with -c or --status; 128+n ended by fault signal n.\n";

}  // namespace tarnek
