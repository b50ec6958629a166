#include "server/ServerError.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "server/ErrorOutput.h"

namespace tarnek {

namespace {

struct ErrorWording {
    int Error;
    std::string_view Text;
};

// The failures a user is likely to meet, in the server's own words; any
// other errno falls back to the C library's text.
constexpr ErrorWording KnownErrors[] = {
    {EADDRINUSE, "address in use"},
    {EACCES, "permission denied"},
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {ENOTDIR, "a directory in the path is not a directory"},
    {EROFS, "read-only file system"},
    {EMFILE, "too many open files"},
    {ENFILE, "too many open files in the system"},
    {ENOMEM, "out of memory"},
    {ENOEXEC, "not an executable format"},
    {EAGAIN, "resource temporarily unavailable"},
};

}  // namespace

std::string DescribeError(int error) {
    for (ErrorWording const& known : KnownErrors)
        if (known.Error == error)
            return std::string(known.Text);
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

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
    WriteErrorLine(line);
}

}  // namespace tarnek
