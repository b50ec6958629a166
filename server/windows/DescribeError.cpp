// The wording of Windows error codes in the server's messages.

#include "server/ServerError.h"

#include <cctype>

#include <windows.h>

namespace tarnek {

namespace {

struct ErrorWording {
    DWORD Error;
    std::string_view Text;
};

// The same words as the Linux server uses for the same trouble, so that
// scripts see one message on both systems.
constexpr ErrorWording KnownErrors[] = {
    {ERROR_ACCESS_DENIED, "permission denied"},
    {ERROR_PIPE_BUSY, "address in use"},
    {ERROR_FILE_NOT_FOUND, "no such file or directory"},
    {ERROR_PATH_NOT_FOUND, "no such file or directory"},
    {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
    {ERROR_OUTOFMEMORY, "out of memory"},
    {ERROR_BAD_EXE_FORMAT, "not an executable format"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
};

}  // namespace

std::string DescribeError(int code) {
    auto const error = static_cast<DWORD>(code);
    for (ErrorWording const& known : KnownErrors)
        if (known.Error == error)
            return std::string(known.Text);
    char* text = nullptr;
    DWORD const length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string described = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                  described.back() == ' ' || described.back() == '.'))
        described.pop_back();
    if (!described.empty())
        described[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(described[0])));
    return described;
}

}  // namespace tarnek
