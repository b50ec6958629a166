#pragma once
// The part of ReadWholeFile (FileContents.h) that every system shares: the
// room that grows with the bytes, and the limit held to the byte. Each
// system's FileContents.cpp opens the file and reads it with its own call.

#include "platform/FileContents.h"
#include "platform/MappedMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnek {

enum class FileReadEnd : std::uint8_t { Read, TooLarge, ReadFailed, OutOfMemory };

// Reads with `read(into, room)`, which gives the number of bytes read, 0 at
// the end of the file, or a negative number when it failed (its caller
// keeps why), until the end, into `contents` with `spare` bytes of room
// behind them. A file whose size the system knows before reading
// (`knownSize`) gets its room at once, and one over `limit` is refused
// before a byte is read; any other gets a first room that doubles as it
// fills. One byte more than the limit tells a file that fits exactly from
// one that does not. Whatever the end, but Read, nothing is kept.
template <typename Read>
FileReadEnd ReadUntilEnd(FileContents& contents, std::size_t limit, std::size_t spare,
                         std::optional<std::uint64_t> knownSize, Read read) {
    std::size_t room = 64 * 1024;
    if (knownSize) {
        if (*knownSize > limit)
            return FileReadEnd::TooLarge;
        room = static_cast<std::size_t>(*knownSize) + 1;
    }
    auto const fail = [&](FileReadEnd end) {
        ReleaseFileContents(contents);
        return end;
    };
    for (;;) {
        if (!GrowMappedMemory(contents.Memory, std::min(room, limit + 1) + spare))
            return fail(FileReadEnd::OutOfMemory);
        std::size_t const free = std::min(contents.Memory.Size - spare, limit + 1) - contents.Length;
        auto const got = read(contents.Memory.Bytes + contents.Length, free);
        if (got < 0)
            return fail(FileReadEnd::ReadFailed);
        if (got == 0)
            return FileReadEnd::Read;
        contents.Length += static_cast<std::size_t>(got);
        if (contents.Length > limit)
            return fail(FileReadEnd::TooLarge);
        // The room is full (short of the limit): twice as much.
        if (contents.Length + spare >= contents.Memory.Size)
            room = contents.Length * 2;
    }
}

}  // namespace tarnek
