#pragma once
// What the command line asks the server to do. Parsing is a pure function
// so that every accepted and refused form can be tested without a process.

#include "platform/text/OptionHelp.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnek {

// Largest request accepted, and largest reply a --exec program may produce.
inline constexpr std::size_t LargestRequest = 65536;
inline constexpr std::size_t LargestProgramOutput = 65536;

inline constexpr unsigned DefaultTimeoutSeconds = 10;
inline constexpr unsigned LongestTimeoutSeconds = 86400;

// The connections one user other than the server's own may hold at once.
inline constexpr unsigned DefaultMaxPerUser = 32;
inline constexpr unsigned LargestMaxPerUser = 65536;
// How long such a user's connection may take to send its first bytes,
// unless --timeout is shorter.
inline constexpr unsigned FirstMessageSeconds = 2;

struct ServerOptions {
    std::string PipeName;
    bool Stream = false;   // SOCK_STREAM instead of SOCK_SEQPACKET (POSIX)
    bool AnyUser = false;  // serve every user, not only our own
    bool Remote = false;   // accept clients from other machines (Windows)
    unsigned TimeoutSeconds = DefaultTimeoutSeconds;
    unsigned MaxPerUser = DefaultMaxPerUser;  // --max-per-user (POSIX)
    std::vector<std::string> Program;  // --exec PROGRAM ARG...; empty: echo
};

enum class ParseOutcome {
    Serve,    // Options is complete
    Help,     // print ServerHelpText() and exit 0
    Version,  // print the version line and exit 0
    Usage,    // Error says what is wrong; exit UsageExitCode
};

struct ParsedCommandLine {
    ParseOutcome Outcome = ParseOutcome::Usage;
    ServerOptions Options;
    std::string Error;  // one line, without the program prefix
};

// `arguments` excludes the program name (argv[0]).
ParsedCommandLine ParseServerOptions(std::span<std::string_view const> arguments);

inline constexpr int UsageExitCode = 2;

// Follows the line that says what is wrong with a command line.
inline constexpr std::string_view ServerHelpPointer = "Try 'tarnek-server --help' for more information.\n";

// The server's options, each once: how it is spelt, whether a value follows
// (after '=' too), how --help shows it, and the systems it applies to. The
// command line is read with this system's rows and the help's rows are laid
// out from them, in the table's order; a test holds the manual page and the
// bash completion to them. A stream socket and a share per user are POSIX
// systems' alone, a pipe that remote clients may reach Windows' alone; an
// option whose help says what the system does its own way has a row for
// each.
enum class ServerOptionId : std::uint8_t {
    Exec,  // takes the rest of the command line
    Timeout,
    Stream,
    AnyUser,
    MaxPerUser,
    Remote,
    EndOfOptions,
    Help,
    Version,
};

// The systems a row applies to.
enum class ServerSystems : std::uint8_t { Posix = 1, Windows = 2, Every = Posix | Windows };

#if defined(_WIN32)
inline constexpr ServerSystems ThisServerSystem = ServerSystems::Windows;
// Windows' own way to ask a program for its help, read as --help.
inline constexpr std::string_view SystemHelpSwitch = "/?";
#else
inline constexpr ServerSystems ThisServerSystem = ServerSystems::Posix;
inline constexpr std::string_view SystemHelpSwitch = {};
#endif

struct ServerOption {
    OptionText Text;
    ServerOptionId Id = ServerOptionId::Help;
    bool TakesValue = false;
    ServerSystems Where = ServerSystems::Every;
};

constexpr bool AppliesTo(ServerOption const& option, ServerSystems system) {
    return (static_cast<unsigned>(option.Where) & static_cast<unsigned>(system)) != 0;
}

inline constexpr HelpColumns ServerHelpColumns{27, 0};

// Every system's rows, in the order --help shows them.
inline constexpr std::array EveryServerOption{
    ServerOption{{"", "--exec", "PROGRAM [ARG...]",
                  "run PROGRAM (looked up in PATH, no shell) for each\n"
                  "request, with the request on its standard input.\n"
                  "If it exits with status 0, its standard output\n"
                  "(at most 65536 bytes) is the reply; otherwise the\n"
                  "connection is closed without a reply. --exec takes\n"
                  "the rest of the command line."},
                 ServerOptionId::Exec, false, ServerSystems::Posix},
    ServerOption{{"", "--exec", "PROGRAM [ARG...]",
                  "run PROGRAM (found as CreateProcess finds it, no\n"
                  "shell) for each request, with the request on its\n"
                  "standard input, which is then closed. If it exits\n"
                  "with code 0, its standard output (at most 65536\n"
                  "bytes) is the reply; otherwise the client is\n"
                  "disconnected without a reply. Whatever it starts\n"
                  "ends with it (a job object). --exec takes the rest\n"
                  "of the command line."},
                 ServerOptionId::Exec, false, ServerSystems::Windows},
    ServerOption{{"", "--timeout", "SECONDS",
                  "close a connection that has not completed its\n"
                  "request, or whose PROGRAM or reply has not\n"
                  "finished, after SECONDS (1 to 86400; default 10)"},
                 ServerOptionId::Timeout, true, ServerSystems::Posix},
    ServerOption{{"", "--timeout", "SECONDS",
                  "disconnect a client that has not completed its\n"
                  "request, or whose PROGRAM or reply has not\n"
                  "finished, after SECONDS (1 to 86400; default 10)"},
                 ServerOptionId::Timeout, true, ServerSystems::Windows},
    ServerOption{{"", "--stream", "",
                  "serve a stream socket: the request is every byte\n"
                  "the client sends before shutting down its sending\n"
                  "side (default: a sequenced-packet socket, where\n"
                  "the request is one message)"},
                 ServerOptionId::Stream, false, ServerSystems::Posix},
    ServerOption{{"", "--any-user", "",
                  "serve clients of every user and make the socket\n"
                  "file mode 0666 (default: only this user, 0600)"},
                 ServerOptionId::AnyUser, false, ServerSystems::Posix},
    ServerOption{{"", "--any-user", "",
                  "serve every authenticated user of this machine\n"
                  "(default: only this user)"},
                 ServerOptionId::AnyUser, false, ServerSystems::Windows},
    ServerOption{{"", "--max-per-user", "N",
                  "with --any-user: at most N connections of one\n"
                  "other user at once (1 to 65536; default 32)"},
                 ServerOptionId::MaxPerUser, true, ServerSystems::Posix},
    ServerOption{{"", "--remote", "",
                  "accept clients from other machines (default: the\n"
                  "pipe rejects them)"},
                 ServerOptionId::Remote, false, ServerSystems::Windows},
    ServerOption{{"", "--", "",
                  "ends the options: the next word is PIPE_NAME,\n"
                  "even one that begins with '-'; only --exec may\n"
                  "follow it"},
                 ServerOptionId::EndOfOptions, false, ServerSystems::Posix},
    ServerOption{{"", "--", "",
                  "ends the options: the next word is PIPE_NAME,\n"
                  "even one that begins with a hyphen; only --exec\n"
                  "may follow it"},
                 ServerOptionId::EndOfOptions, false, ServerSystems::Windows},
    ServerOption{{"-h", "--help", "", "print this help and exit"}, ServerOptionId::Help, false},
    ServerOption{{"", "--version", "", "print the version and exit"}, ServerOptionId::Version, false},
};

// The rows of `system`, in the table's order.
template <ServerSystems System>
inline constexpr auto ServerOptionsOf = [] {
    constexpr std::size_t count = static_cast<std::size_t>(std::ranges::count_if(
        EveryServerOption, [](ServerOption const& option) { return AppliesTo(option, System); }));
    std::array<ServerOption, count> rows{};
    std::size_t taken = 0;
    for (ServerOption const& option : EveryServerOption)
        if (AppliesTo(option, System))
            rows[taken++] = option;
    return rows;
}();

// This system's rows: what its command line is read with and its --help shows.
inline constexpr auto const& ServerOptionTable = ServerOptionsOf<ThisServerSystem>;

// Each system has one row per option at most: a second would never be read.
constexpr bool EachOptionOnceOn(ServerSystems system) {
    for (std::size_t i = 0; i < EveryServerOption.size(); ++i)
        for (std::size_t j = i + 1; j < EveryServerOption.size(); ++j)
            if (EveryServerOption[i].Id == EveryServerOption[j].Id && AppliesTo(EveryServerOption[i], system) &&
                AppliesTo(EveryServerOption[j], system))
                return false;
    return true;
}
static_assert(EachOptionOnceOn(ServerSystems::Posix) && EachOptionOnceOn(ServerSystems::Windows));

// The help's words before and after the rows, each system's own.
#if defined(_WIN32)
inline constexpr std::string_view ServerHelpIntroduction =
    "Usage: tarnek-server [OPTIONS] PIPE_NAME [--exec PROGRAM [ARG...]]\n"
    "       tarnek-server /?\n"
    "\n"
    "Serves the pipe PIPE_NAME and answers each request received on it. Without\n"
    "--exec the reply is the request itself.\n"
    "\n"
    "PIPE_NAME is \\PIPE\\name or \\\\.\\PIPE\\name, a named pipe of this machine\n"
    "(letter case does not matter; / may stand for \\).\n"
    "\n"
    "The command line is read by the rules of Windows: a word in double quotes\n"
    "may hold blanks (\"\\PIPE\\my pipe\"), and \\\" is a double quote inside it.\n"
    "\n"
    "Options, before or after PIPE_NAME:\n";

inline constexpr std::string_view ServerHelpClosing =
    "\n"
    "A request larger than 65536 bytes is refused without a reply. 16 clients\n"
    "are served at once; a client that finds all 16 busy is refused by the\n"
    "system.\n"
    "\n"
    "Once the pipe is ready, this one line is printed on standard output:\n"
    "  tarnek-server: listening on PIPE_NAME\n"
    "Nothing else is printed there; problems go to standard error.\n"
    "Ctrl+C or Ctrl+Break stops the server and every program it runs.\n"
    "\n"
    "Examples (cmd and PowerShell):\n"
    "  tarnek-server \\PIPE\\ECHO\n"
    "  tarnek-server --timeout 30 \"\\PIPE\\my pipe\" --exec cmd /c sort\n"
    "\n"
    "Exit status: 0 after --help, /? or --version; 1 when the pipe cannot be\n"
    "served (name taken, not a local pipe name, remote, too long or empty) or\n"
    "serving fails; 2 for a bad command line.\n";
#else
inline constexpr std::string_view ServerHelpIntroduction =
    "Usage: tarnek-server [OPTIONS] PIPE_NAME [--exec PROGRAM [ARG...]]\n"
    "\n"
    "Serves the pipe PIPE_NAME and answers each request received on it. Without\n"
    "--exec the reply is the request itself.\n"
    "\n"
#if TARNEK_HAVE_ABSTRACT_SOCKETS
    "PIPE_NAME is \\PIPE\\name (an abstract socket; the name's letter case does\n"
    "not matter), @name (the abstract socket of exactly that name) or the\n"
    "file-system path of a socket. A path that begins with '-' or '@' is\n"
    "written ./-name or ./@name.\n"
#else
    "PIPE_NAME is \\PIPE\\name (the socket file NAME, in capitals, in this\n"
    "user's directory of pipes: $XDG_RUNTIME_DIR/tarnek or /tmp/tarnek-UID) or\n"
    "the file-system path of a socket. A path that begins with '-' or '@' is\n"
    "written ./-name or ./@name.\n"
#endif
    "\n"
    "Options, before or after PIPE_NAME:\n";

inline constexpr std::string_view ServerHelpClosing =
    "\n"
    "A request larger than 65536 bytes closes the connection without a reply.\n"
    "\n"
#if TARNEK_HAVE_PEER_USER
    "Users other than the server's own get a fair share: each holds at most\n"
    "--max-per-user connections, all of them together at most three quarters\n"
    "of the connections the descriptor limit allows, and each connection must\n"
    "send its first bytes within 2 seconds (or --timeout, if shorter). A user\n"
    "over a bound loses its oldest connection whose request is not yet whole,\n"
    "or, with none, the new one. The server's own user is never held back for\n"
    "them.\n"
#else
    "This build cannot learn who connected to it: without --any-user only\n"
    "the socket file's mode (0600) keeps other users out; with it, every\n"
    "connection to a path counts as one and the same other user, whose fair\n"
    "share bounds them all: at most --max-per-user connections, at most three\n"
    "quarters of those the descriptor limit allows, each sending its first\n"
    "bytes within 2 seconds (or --timeout, if shorter). The server's own user\n"
    "is never held back for them: the server of a path also listens on a\n"
    "socket of mode 0600 in that user's private directory of \\PIPE\\ names,\n"
    "where that user's client goes first. A \\PIPE\\ name's socket lies there\n"
    "already: every connection to it is the server's own user's.\n"
#endif
    "\n"
    "Once the pipe is ready, this one line is printed on standard output:\n"
    "  tarnek-server: listening on PIPE_NAME\n"
    "Nothing else is printed there; problems go to standard error.\n"
    "SIGINT, SIGTERM, SIGHUP or any other signal that would end it stops the\n"
    "server: running programs are killed and its socket file is removed.\n"
#if TARNEK_HAVE_LIBSYSTEMD
    "Under systemd it takes the socket passed to it (socket activation) and\n"
    "notifies readiness (Type=notify).\n"
#endif
    "\n"
    "Exit status: 0 after a stop signal, --help or --version; 1 when the pipe\n"
    "cannot be served (name taken, cannot be bound, remote, too long or empty)\n"
    "or serving fails; 2 for a bad command line.\n";
#endif

// The whole --help text: introduction, the table's rows, the rest.
std::string ServerHelpText();

}  // namespace tarnek
