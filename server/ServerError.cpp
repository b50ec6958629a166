#include "server/ServerError.h"

#include "server/ServerPlatform.h"

namespace tarnek {

ServerError UnableTo(std::string_view action, std::string_view subject, std::string_view reason) {
    std::string text = "unable to ";
    text.append(action).append(" ").append(subject).append(": ").append(reason);
    return {std::move(text)};
}

ServerError UnableTo(std::string_view action, std::string_view subject, int error) {
    return UnableTo(action, subject, DescribeError(error));
}

void Report(ServerError const& error) {
    std::string line(ProgramPrefix);
    line.append(error.Text).push_back('\n');
    // Standard error may be gone; there is nowhere left to say so.
    (void)WriteStandardError(line);
}

}  // namespace tarnek
