#pragma once
// Why the server cannot do something, carried up to the one place that
// reports it: main (fatal) or the event loop (one connection's trouble).

#include "platform/text/ProgramPrefix.h"

#include <string>
#include <string_view>

namespace tarnek {

// One line of text, without the program prefix or a newline.
struct ServerError {
    std::string Text;
};

// "unable to <action> <subject>: <what the error code says>"
ServerError UnableTo(std::string_view action, std::string_view subject, int error);
// "unable to <action> <subject>: <reason>"
ServerError UnableTo(std::string_view action, std::string_view subject, std::string_view reason);

// Short lower-case wording for an error code of the system (errno on
// Linux); each system's server part defines it.
std::string DescribeError(int error);

// `text` as a terminal is to show it, as the client shows names
// (platform/text/EscapedText.h): valid UTF-8 as it stands, every other byte and
// every control as \xHH, so that a name can neither end a line early nor
// speak to the terminal.
std::string EscapeControlBytes(std::string_view text);

// Writes "tarnek-server: <text>" as one line on standard error, control
// bytes escaped, without blocking (ErrorOutput.h).
void Report(ServerError const& error);

}  // namespace tarnek
