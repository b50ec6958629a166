#include "platform/PipeListTable.h"

#include "platform/EscapedText.h"
#include "platform/StandardStreams.h"

#include <algorithm>
#include <array>

namespace tarnek {

namespace {

// At least 600 names of the longest kind, and several times that many of a
// usual length, fit; the rest are counted and reported.
constexpr std::size_t MostEntries = 2048;
constinit std::array<char, 65535> NameBytes{};
constinit std::array<ListEntry, MostEntries> Entries{};
constinit std::size_t EntryCount = 0;
constinit std::size_t NameBytesUsed = 0;
constinit std::size_t LeftOut = 0;

constexpr std::string_view ErrorPrefix = "tarnek: ";

}  // namespace

void KeepListName(std::string_view name, std::uint8_t kind) {
    if (EntryCount == Entries.size() || name.size() > NameBytes.size() - NameBytesUsed) {
        ++LeftOut;
        return;
    }
    std::copy(name.begin(), name.end(), NameBytes.begin() + static_cast<std::ptrdiff_t>(NameBytesUsed));
    Entries[EntryCount++] = {static_cast<std::uint16_t>(NameBytesUsed), static_cast<std::uint16_t>(name.size()),
                             kind};
    NameBytesUsed += name.size();
}

std::span<ListEntry> ListEntries() {
    return {Entries.data(), EntryCount};
}

std::string_view ListName(ListEntry const& entry) {
    return {NameBytes.data() + entry.Offset, entry.Length};
}

void WriteListName(std::string_view name) {
    EscapeForTerminal(name, [](std::string_view piece) { WriteText(StandardOutput, piece, 0); });
}

void StartListError(std::string_view text) {
    WriteListError(ErrorPrefix);
    WriteListError(text);
}

void WriteListErrorNumber(std::size_t number) {
    std::array<char, 24> digits{};
    std::size_t at = digits.size();
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    WriteListError({digits.data() + at, digits.size() - at});
}

int ReportLeftOut() {
    if (LeftOut == 0)
        return 0;
    StartListError("the list is incomplete: ");
    WriteListErrorNumber(LeftOut);
    WriteListError(" more names did not fit");
    WriteListError(SystemLineEnd);
    return 1;
}

}  // namespace tarnek
