/*
 * Memory in whole pages that grows by moving to a larger block, so pointers into the old block are
 * dead after a growth.
 */
#include "platform/MappedMemory.h"

#include <algorithm>

#include <windows.h>

namespace tarnek {

bool GrowMappedMemory(MappedMemory& memory, std::size_t size) {
    if (size <= memory.Size)
        return true;
    // Committed memory cannot grow in place: new pages, the bytes copied.
    void* const grown = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (grown == nullptr)
        return false;
    auto* const bytes = static_cast<char*>(grown);
    if (memory.Bytes != nullptr)
        std::copy(memory.Bytes, memory.Bytes + memory.Size, bytes);
    // The old block goes only after the copy; a failed allocation above leaves `memory` as it was.
    ReleaseMappedMemory(memory);
    memory = {bytes, size};
    return true;
}

void ReleaseMappedMemory(MappedMemory& memory) {
    if (memory.Bytes != nullptr)
        (void)VirtualFree(memory.Bytes, 0, MEM_RELEASE);
    memory = {};
}

}  // namespace tarnek
