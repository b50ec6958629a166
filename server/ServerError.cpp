/*
 * Builds one-line error texts and writes them to standard error. The overload that takes an error
 * number words it through DescribeError and hands on to the other. Text stays unescaped in a
 * ServerError until Report prints it.
 */
#include "server/ServerError.h"

#include "server/ServerPlatform.h"

#include "platform/text/EscapedText.h"

namespace tarnek {

ServerError UnableTo(std::string_view action, std::string_view subject, std::string_view reason) {
    std::string text = "unable to ";
    text.append(action).append(" ").append(subject).append(": ").append(reason);
    return {std::move(text)};
}

ServerError UnableTo(std::string_view action, std::string_view subject, int error) {
    return UnableTo(action, subject, DescribeError(error));
}

std::string EscapeControlBytes(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    EscapeForTerminal(text, [&](std::string_view piece) { shown.append(piece); });
    return shown;
}

void Report(ServerError const& error) {
    std::string line(ServerPrefix);
    // The newline goes on after the escaping, which would otherwise turn it into visible text.
    line.append(EscapeControlBytes(error.Text)).push_back('\n');
    // Standard error may be gone or full; there is nowhere left to say so.
    (void)WriteStandardError(line);
}

}  // namespace tarnek
