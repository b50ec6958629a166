#include "platform/PipeListTable.h"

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
    constexpr std::string_view Hex = "0123456789ABCDEF";
    while (!name.empty()) {
        auto const control = std::find_if(name.begin(), name.end(), [](char c) {
            auto const byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        });
        auto const plain = static_cast<std::size_t>(control - name.begin());
        WriteText(StandardOutput, name.substr(0, plain), 0);
        if (plain == name.size())
            return;
        auto const byte = static_cast<unsigned char>(name[plain]);
        std::array<char, 4> const escaped{'\\', 'x', Hex[byte >> 4], Hex[byte & 0xF]};
        WriteText(StandardOutput, {escaped.data(), escaped.size()}, 0);
        name.remove_prefix(plain + 1);
    }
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
