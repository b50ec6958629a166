#include "client/OptionTable.h"

#include <array>

namespace tarnek {

namespace {

constexpr std::array Table{
    ClientOption{{"-c", "", "COMMAND",
                  "send COMMAND and write its reply and a line end;\n"
                  "no prompt, nothing read from standard input, quit\n"
                  "is an ordinary command. May be given several times:\n"
                  "sent in order; the first failed exchange stops the\n"
                  "run with its reason on standard error and exit 3."},
                 OptionId::Command, true},
    ClientOption{{"-f", "--request-file", "FILE",
                  "send the bytes of FILE, exactly, as one request (-\n"
                  "for standard input), as -c sends a command: may be\n"
                  "given several times, mixed with -c, sent in order"},
                 OptionId::RequestFile, true},
    ClientOption{{"-v", "--explain", "",
                  "after each \"Broken pipe\", write the pipe name, the\n"
                  "reason and the result code on standard error (the\n"
                  "default when standard input and error are terminals)"},
                 OptionId::Explain, false},
    ClientOption{{"", "--quiet", "",
                  "at a terminal too, only \"Broken pipe\"; no reason\n"
                  "for a failed -c, no notice about a cut line or LF\n"
                  "line ends"},
                 OptionId::Quiet, false},
    ClientOption{{"", "--status", "", "exit 3 instead of 0 when any exchange failed"}, OptionId::Status, false},
    ClientOption{{"-t", "--reply-timeout", "SECONDS",
                  "give up on a reply after SECONDS (0.001 to 86400;\n"
                  "fractions allowed): the exchange fails, result 121"},
                 OptionId::ReplyTimeout, true},
    ClientOption{{"", "--lf", "",
                  "an LF alone also ends a command, for input written\n"
                  "with Unix line ends; CR LF stays one line end"},
                 OptionId::LineFeedEndsLine, false},
    ClientOption{{"-e", "--request-end", "SEQ",
                  "add SEQ to every request, after the command: lf,\n"
                  "crlf, nul, or bytes with the escapes \\n \\r \\t \\0\n"
                  "\\\\ \\xHH; line-based services need it (-e lf)"},
                 OptionId::RequestEnd, true},
    ClientOption{{"-m", "--max-reply", "SIZE",
                  "accept replies of up to SIZE bytes (255 to 1024M;\n"
                  "K and M multiply by 1024); the memory is taken only\n"
                  "as a reply needs it and given back once it is written"},
                 OptionId::MaxReply, true},
    ClientOption{{"", "--max-request", "SIZE",
                  "accept request files of up to SIZE bytes instead of\n"
                  "64M (1 to 1024M; K and M multiply by 1024)"},
                 OptionId::MaxRequest, true},
    ClientOption{{"", "--raw", "",
                  "write each reply exactly as received: NUL bytes too,\n"
                  "and no line end after it"},
                 OptionId::Raw, false},
    ClientOption{{"", "--reply-end", "SEQ",
                  "over a stream, a reply ends with SEQ (spelt as for\n"
                  "-e), or with an empty line for SEQ blank; the\n"
                  "connection stays open until then"},
                 OptionId::ReplyEnd, true},
    ClientOption{{"", "--reply-until", "PATTERN",
                  "over a stream, a reply ends with a line (less its\n"
                  "CR LF or LF) that matches PATTERN, an extended\n"
                  "regular expression (where the system has them)"},
                 OptionId::ReplyUntil, true},
    ClientOption{{"", "--reply-idle", "MS",
                  "over a stream, a reply ends once nothing more came\n"
                  "for MS milliseconds (1 to 86400000) after its first\n"
                  "bytes; beside another of these, whichever first"},
                 OptionId::ReplyIdle, true},
    ClientOption{{"", "--reply-length", "FORM",
                  "over a stream, a reply is a length, then that many\n"
                  "bytes: be32 (4 bytes, big-endian), le32, be16"},
                 OptionId::ReplyLength, true},
    ClientOption{{"-s", "--session", "",
                  "one connection for the whole run: every command and\n"
                  "every -c goes over it in order, and what the server\n"
                  "sends unasked is written as it comes. Needs framed\n"
                  "replies: a packet socket or a message-mode pipe, or\n"
                  "a stream with a framing option (--reply-end ...)"},
                 OptionId::Session, false},
    ClientOption{{"", "--greeting", "",
                  "with --session: read the message the server sends\n"
                  "first and write it before the first command"},
                 OptionId::Greeting, false},
    ClientOption{{"", "--server-user", "USER",
                  "exchange only with a server that runs as USER (a\n"
                  "name, or a number), checked before the request is\n"
                  "sent; any other server fails the exchange, result 5"},
                 OptionId::ServerUser, true,
                 "not available: this system cannot tell the user\n"
                 "a server runs as, so the option is refused"},
    ClientOption{{"", "--no-reply", "",
                  "with a datagram socket (syslog's): each request is\n"
                  "sent, and the exchange succeeds with no reply; any\n"
                  "other socket still answers"},
                 OptionId::NoReply, false,
                 "not available: every pipe here answers its\n"
                 "requests, so the option is refused",
                 true},
    ClientOption{{"", "--no-edit", "", "no line editing at a terminal"}, OptionId::NoEdit, false},
    ClientOption{{"", "--no-history", "", "keep no history: none is read or written"}, OptionId::NoHistory, false},
    ClientOption{{"", "--list", "[--all]",
                  "write the pipes servers listen on, one per line and\n"
                  "sorted, instead of a session; with --all, then the\n"
                  "other sockets you may connect to (paths, @names)"},
                 OptionId::List, false},
    // Shown in --list's row.
    ClientOption{{"", "--all", "", ""}, OptionId::All, false},
    ClientOption{{"-h", "--help", "", "print this help and exit"}, OptionId::Help, false},
    ClientOption{{"", "--version", "", "print the version and exit"}, OptionId::Version, false},
};

}  // namespace

// constinit makes the compiler refuse an initializer that would have to run at start-up, so the
// span is ready before any dynamic initialization. It points into Table, which has static storage,
// and takes its length from there, so an added row needs no change here.
constinit std::span<ClientOption const> const ClientOptionTable{Table};

}  // namespace tarnek
