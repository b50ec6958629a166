#pragma once
// The part of the pipe list that is the same on every system: the table of
// names gathered, the writing of a name as a terminal is to show it, and
// the messages on standard error. Each system gathers the names its own way
// and orders them; this keeps every one of them, in memory mapped as the
// list grows (MappedMemory.h) and given back when it has been written.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnek {

// A name kept for the list: its bytes stand in the table's name storage.
// Kind is the gathering system's own tag (0 where it has only one kind).
struct ListEntry {
    std::uint32_t Offset;
    std::uint32_t Length;
    std::uint8_t Kind;
};

// Keeps a name, or counts it as left out when the system has no more
// memory for it.
void KeepListName(std::string_view name, std::uint8_t kind);

// The entries kept so far, in the order they were kept until reordered.
std::span<ListEntry> ListEntries();

std::string_view ListName(ListEntry const& entry);

// Writes the name to standard output as a terminal is to show it
// (EscapedText.h), so that no name can move the cursor or end a line early.
void WriteListName(std::string_view name);

// Writes to standard error unbuffered. Each system defines it.
void WriteListError(std::string_view text);

// Writes the program's prefix of an error message and then `text`.
void StartListError(std::string_view text);

// Writes a number in decimal to standard error.
void WriteListErrorNumber(std::size_t number);

// Gives the table's memory back. Returns 0 when every name was kept;
// otherwise reports how many were left out and returns 1.
int EndList();

}  // namespace tarnek
