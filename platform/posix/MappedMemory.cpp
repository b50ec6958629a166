// Mapped memory on POSIX systems: anonymous private pages, grown through
// ResizePages (Calls.h), which moves the pages where the system can and
// copies their bytes elsewhere.

#include "platform/MappedMemory.h"

#include <algorithm>

#include <unistd.h>

#include "platform/posix/calls/Calls.h"

namespace tarnek {

namespace {

// `size` rounded up to whole pages; 0 when that does not fit a size_t.
std::size_t WholePages(std::size_t size) {
    auto const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size > static_cast<std::size_t>(-1) - page ? 0 : (size + page - 1) / page * page;
}

}  // namespace

bool GrowMappedMemory(MappedMemory& memory, std::size_t size) {
    if (size <= memory.Size)
        return true;
    std::size_t const pages = WholePages(size);
    if (pages == 0)
        return false;
    void* grown = nullptr;
    if (memory.Bytes == nullptr) {
        grown = MapPages(pages);
    } else {
        grown = ResizePages(memory.Bytes, memory.Size, pages, memory.Size);
    }
    if (grown == nullptr)
        return false;
    memory = {static_cast<char*>(grown), pages};
    return true;
}

void ReleaseMappedMemory(MappedMemory& memory) {
    if (memory.Bytes != nullptr)
        UnmapPages(memory.Bytes, memory.Size);
    memory = {};
}

}  // namespace tarnek
