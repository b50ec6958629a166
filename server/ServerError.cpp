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

std::string EscapeControlBytes(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown.append("\\x");
            shown.push_back(Hex[byte >> 4]);
            shown.push_back(Hex[byte & 0xF]);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

void Report(ServerError const& error) {
    std::string line(ProgramPrefix);
    line.append(EscapeControlBytes(error.Text)).push_back('\n');
    // Standard error may be gone or full; there is nowhere left to say so.
    (void)WriteStandardError(line);
}

}  // namespace tarnek
