// The list of pipes from the pipe file system's own directory (\\.\pipe\*),
// which Windows hands over one name at a time. Everything is held in static
// storage of fixed size. Windows has no other kind of name a client here
// could use, so the list is the same with or without `all`.

#include "platform/PipeList.h"

#include "platform/PipeNamespace.h"
#include "platform/StandardStreams.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <windows.h>

namespace tarnek {

namespace {

struct Entry {
    std::uint16_t Offset;
    std::uint16_t Length;
};

constexpr std::size_t MostEntries = 2048;
constinit std::array<char, 65535> NameBytes{};
constinit std::array<Entry, MostEntries> Entries{};
constinit std::size_t EntryCount = 0;
constinit std::size_t NameBytesUsed = 0;
constinit std::size_t LeftOut = 0;

constexpr std::string_view ListLineEnd = "\r\n";
constexpr std::string_view ErrorPrefix = "tarnek: ";

std::string_view NameOf(Entry const& entry) {
    return {NameBytes.data() + entry.Offset, entry.Length};
}

void Keep(std::string_view name) {
    if (EntryCount == Entries.size() || name.size() > NameBytes.size() - NameBytesUsed) {
        ++LeftOut;
        return;
    }
    std::copy(name.begin(), name.end(), NameBytes.begin() + static_cast<std::ptrdiff_t>(NameBytesUsed));
    Entries[EntryCount++] = {static_cast<std::uint16_t>(NameBytesUsed), static_cast<std::uint16_t>(name.size())};
    NameBytesUsed += name.size();
}

// Writes the name with each control byte as \xHH, so that no name can move
// the cursor, end a line early or pass for another.
void WriteEscaped(std::string_view name) {
    constexpr std::string_view Hex = "0123456789ABCDEF";
    for (char const c : name) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            WriteText(StandardOutput, {&c, 1}, 0);
            continue;
        }
        std::array<char, 4> const escaped{'\\', 'x', Hex[byte >> 4], Hex[byte & 0xF]};
        WriteText(StandardOutput, {escaped.data(), escaped.size()}, 0);
    }
}

void WriteError(std::string_view text) {
    DWORD put = 0;
    (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

void WriteNumber(std::size_t number) {
    std::array<char, 24> digits{};
    std::size_t at = digits.size();
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    WriteError({digits.data() + at, digits.size() - at});
}

// 0, or the system's error code.
DWORD ReadDirectory() {
    WIN32_FIND_DATAA found;
    HANDLE const search = FindFirstFileA("\\\\.\\pipe\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD const error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? 0 : error;
    }
    do
        Keep(found.cFileName);
    while (FindNextFileA(search, &found));
    DWORD const error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

}  // namespace

int ListPipes(bool) {
    if (DWORD const error = ReadDirectory(); error != 0) {
        WriteError(ErrorPrefix);
        WriteError("unable to list the pipes: error ");
        WriteNumber(error);
        WriteError(ListLineEnd);
        return 1;
    }
    std::sort(Entries.begin(), Entries.begin() + static_cast<std::ptrdiff_t>(EntryCount),
              [](Entry const& a, Entry const& b) { return NameOf(a) < NameOf(b); });
    for (std::size_t i = 0; i < EntryCount; ++i) {
        WriteText(StandardOutput, LocalPipePrefix, 0);
        WriteEscaped(NameOf(Entries[i]));
        WriteText(StandardOutput, ListLineEnd, 0);
    }
    if (LeftOut == 0)
        return 0;
    WriteError(ErrorPrefix);
    WriteError("the list is incomplete: ");
    WriteNumber(LeftOut);
    WriteError(" more names did not fit");
    WriteError(ListLineEnd);
    return 1;
}

}  // namespace tarnek
