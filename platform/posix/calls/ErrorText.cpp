#include "platform/posix/calls/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace tarnek {

namespace {

struct ErrorWording {
    int Error;
    std::string_view Text;
};

// The failures a user is likely to meet, in our own words; any other errno
// is worded by the C library.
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

// "unknown error N" (the C library's wording for a number it does not know,
// in lower case), written from the end of the room backwards.
std::string_view UnknownError(int error, ErrorTextRoom& room) {
    constexpr std::string_view Prefix = "unknown error ";
    unsigned long magnitude = error < 0 ? 0UL - static_cast<unsigned long>(error) : static_cast<unsigned long>(error);
    std::size_t start = room.size();
    do {
        room[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (error < 0)
        room[--start] = '-';
    for (std::size_t i = Prefix.size(); i > 0; --i)
        room[--start] = Prefix[i - 1];
    return {room.data() + start, room.size() - start};
}

}  // namespace

std::string_view ErrorText(int error) {
#if TARNEK_HAVE_STRERRORDESC_NP
    char const* const text = ::strerrordesc_np(error);
    return text != nullptr ? std::string_view(text) : std::string_view("");
#else
    // strerror's text for a number it does not know begins with this.
    std::string_view const text = std::strerror(error);
    return text.starts_with("Unknown error") ? std::string_view("") : text;
#endif
}

std::string_view DescribeSystemError(int error, ErrorTextRoom& room) {
    for (ErrorWording const& known : KnownErrors)
        if (known.Error == error)
            return known.Text;
    std::string_view const text = ErrorText(error);
    if (text.empty() || text.size() > room.size())
        return UnknownError(error, room);
    text.copy(room.data(), text.size());
    if (room[0] >= 'A' && room[0] <= 'Z')
        room[0] = static_cast<char>(room[0] - 'A' + 'a');
    return {room.data(), text.size()};
}

}  // namespace tarnek
