#include "platform/PipeEntries.h"

#include "platform/PipeList.h"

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

void StartListError(std::string_view text) {
    WriteListError(ClientPrefix);
    WriteListError(text);
}

void WriteListErrorNumber(std::size_t number) {
    DecimalRoom digits{};
    WriteListError(DecimalText(number, digits));
}

int ListPipes(bool all, OutputStream& output) {
    if (std::string_view const reason = ReadPipeEntries(all); !reason.empty()) {
        StartListError("unable to list the pipes: ");
        WriteListError(reason);
        WriteListError(SystemLineEnd);
        (void)EndList();
        return 1;
    }
    // The pipes first, then every other kind together, each part by name.
    std::span<ListEntry> const entries = ListEntries();
    std::sort(entries.begin(), entries.end(), [](ListEntry const& a, ListEntry const& b) {
        bool const aPipe = a.Kind == 0;
        bool const bPipe = b.Kind == 0;
        return aPipe != bPipe ? aPipe : ListName(a) < ListName(b);
    });
    for (ListEntry const& entry : entries) {
        WriteText(output, EntryHead(entry.Kind), 0);
        // As a terminal is to show it (EscapedText.h), so that no name can
        // move the cursor or end a line early.
        EscapeForTerminal(ListName(entry), [&output](std::string_view piece) { WriteText(output, piece, 0); });
        WriteText(output, EntryTail(entry.Kind), 0);
        WriteText(output, SystemLineEnd, 0);
    }
    return EndList();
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
