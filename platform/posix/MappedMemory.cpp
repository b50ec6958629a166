// Mapped memory on POSIX systems: anonymous private pages. Where the system
// can move pages (mremap), a mapping grows without its bytes being copied;
// elsewhere a larger mapping is made, the bytes are copied over and the old
// one is given back.

#include "platform/MappedMemory.h"

#include <algorithm>

#include <unistd.h>

#if TARNEK_HAVE_MREMAP
#include "platform/linux/calls/LinuxCalls.h"
#endif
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
#if TARNEK_HAVE_MREMAP
        // mremap moves the pages themselves, not their bytes.
        grown = RemapPages(memory.Bytes, memory.Size, pages);
#else
        grown = MapPages(pages);
        if (grown != nullptr) {
            std::copy_n(memory.Bytes, memory.Size, static_cast<char*>(grown));
            UnmapPages(memory.Bytes, memory.Size);
        }
#endif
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
