#pragma once
// What each system's part of the server (server/<os>/) provides. The command
// line, the help text and the wording of every message are the same on all
// systems; main.cpp hands over to Serve once the options are parsed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/ServerError.h"
#include "server/ServerOptions.h"

namespace tarnek {

// Scripts and tests wait for this line instead of guessing when the pipe is
// ready, so its wording never changes: "tarnek-server: listening on NAME".
inline constexpr std::string_view ReadyText = "listening on ";

// Serves options.PipeName until SIGINT or SIGTERM (or what stands for them),
// printing the ready line once the pipe is served; why it could not go on,
// if it could not.
std::optional<ServerError> Serve(ServerOptions const& options);

// The words of the command line after the program name: argv itself on
// POSIX systems; on Windows the command line split by Windows' own rules,
// with the splitter the client reads its options with, so that the two
// programs read a command line alike.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Write all of `text` to standard output or standard error; false when it
// could not be written. Lines end in '\n' in `text`; each system writes its
// own line end.
bool WriteStandardOutput(std::string_view text);
bool WriteStandardError(std::string_view text);

}  // namespace tarnek
