// The wording of errno values in the server's messages.

#include "server/ServerError.h"

#include <cctype>
#include <cerrno>
#include <cstring>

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

}  // namespace tarnek
