#include "platform/PipeEntries.h"

#include "platform/text/DecimalText.h"
#include "platform/text/EscapedText.h"
#include "platform/text/ProgramPrefix.h"
#include "platform/MappedMemory.h"
#include "platform/StandardStreams.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarnek {

namespace {

// The first pages of each part of the table; each growth doubles it, so
// that a long list is moved only a few times.
constexpr std::size_t FirstSize = 64 * 1024;
constinit MappedMemory NameBytes{};
constinit MappedMemory EntryBytes{};
constinit std::size_t EntryCount = 0;
constinit std::size_t NameBytesUsed = 0;
constinit std::size_t LeftOut = 0;

bool Reserve(MappedMemory& memory, std::size_t needed) {
    return needed <= memory.Size || GrowMappedMemory(memory, std::max({needed, memory.Size * 2, FirstSize}));
}

ListEntry* Entries() {
    return reinterpret_cast<ListEntry*>(EntryBytes.Bytes);
}

}  // namespace

void KeepListName(std::string_view name, std::uint8_t kind) {
    if (NameBytesUsed + name.size() > UINT32_MAX || !Reserve(NameBytes, NameBytesUsed + name.size()) ||
        !Reserve(EntryBytes, (EntryCount + 1) * sizeof(ListEntry))) {
        ++LeftOut;
        return;
    }
    std::copy(name.begin(), name.end(), NameBytes.Bytes + NameBytesUsed);
    Entries()[EntryCount++] = {static_cast<std::uint32_t>(NameBytesUsed), static_cast<std::uint32_t>(name.size()),
                               kind};
    NameBytesUsed += name.size();
}

std::span<ListEntry> ListEntries() {
    return {Entries(), EntryCount};
}

std::string_view ListName(ListEntry const& entry) {
    return {NameBytes.Bytes + entry.Offset, entry.Length};
}

void WriteListName(std::string_view name) {
    EscapeForTerminal(name, [](std::string_view piece) { WriteText(StandardOutput, piece, 0); });
}

void StartListError(std::string_view text) {
    WriteListError(ClientPrefix);
    WriteListError(text);
}

void WriteListErrorNumber(std::size_t number) {
    DecimalRoom digits{};
    WriteListError(DecimalText(number, digits));
}

int EndList() {
    ReleaseMappedMemory(NameBytes);
    ReleaseMappedMemory(EntryBytes);
    EntryCount = NameBytesUsed = 0;
    if (LeftOut == 0)
        return 0;
    StartListError("the list is incomplete: ");
    WriteListErrorNumber(LeftOut);
    WriteListError(" more names did not fit in memory");
    WriteListError(SystemLineEnd);
    return 1;
}

}  // namespace tarnek
