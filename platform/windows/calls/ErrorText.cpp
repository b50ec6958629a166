#include "platform/windows/calls/ErrorText.h"

#include <windows.h>

namespace tarnek {

namespace {

struct ErrorWording {
    DWORD Error;
    std::string_view Text;
};

// The same words as the Linux programs use for the same trouble, so that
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

std::string_view SystemErrorMessage(std::uint32_t error, ErrorTextRoom& room) {
    // One line: the line breaks inside a long message become blanks.
    DWORD const length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, error, 0, room.data(), static_cast<DWORD>(room.size()), nullptr);
    return TidySystemMessage(room, length, error);
}

std::string_view DescribeSystemError(std::uint32_t error, ErrorTextRoom& room) {
    for (ErrorWording const& known : KnownErrors)
        if (known.Error == error)
            return known.Text;
    return SystemErrorMessage(error, room);
}

}  // namespace tarnek
