#pragma once
// Memory the client takes beyond its static buffers, for what an option asks
// for beyond the dialogue's sizes (a list of every pipe): whole pages from
// the system, mapped when they are needed and given back when done; never
// the C library's heap, which the client does not use.

#include <cstddef>

namespace tarnek {

struct MappedMemory {
    char* Bytes = nullptr;
    std::size_t Size = 0;  // bytes mapped, whole pages
};

// Makes `memory` hold at least `size` bytes, its contents kept (they may
// move elsewhere). False, and `memory` as it was, when the system has no
// more to give.
bool GrowMappedMemory(MappedMemory& memory, std::size_t size);

// Gives the pages back; `memory` is then empty.
void ReleaseMappedMemory(MappedMemory& memory);

}  // namespace tarnek
