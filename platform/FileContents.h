#pragma once
// The whole contents of a file, read into memory mapped for them, for an
// option that sends a file's bytes as they stand. The memory is taken as
// the bytes need it and given back by ReleaseFileContents; the dialogue
// never reads a file, so it never maps any. Each system's own
// (platform/<os>/FileContents.cpp).

#include "platform/MappedMemory.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnek {

struct FileContents {
    MappedMemory Memory;
    std::size_t Length = 0;  // the file's bytes, from Memory.Bytes on

    std::string_view Bytes() const { return {Memory.Bytes, Length}; }
};

enum class FileReadState : std::uint8_t {
    Read,      // every byte is in the contents
    TooLarge,  // the file holds more than the limit; nothing is kept
    Failed,    // it cannot be opened or read: Why says so; nothing is kept
};

struct FileReadOutcome {
    FileReadState State;
    // For Failed: the system's words ("no such file or directory"), valid
    // until the next call.
    std::string_view Why;
};

// The name that stands for standard input.
inline constexpr std::string_view StandardInputFileName = "-";

// Reads every byte of the file `path` (StandardInputFileName: of standard
// input, until its end) into `contents`, which must be empty, with at
// least `spare` bytes of room left behind them, for what the caller adds.
// At most `limit` bytes are accepted.
FileReadOutcome ReadWholeFile(std::string_view path, std::size_t limit, std::size_t spare, FileContents& contents);

// Gives the memory back; `contents` is then empty.
inline void ReleaseFileContents(FileContents& contents) {
    ReleaseMappedMemory(contents.Memory);
    contents.Length = 0;
}

}  // namespace tarnek
