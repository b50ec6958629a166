#include "server/posix/MessageBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/posix/calls/Calls.h"
#include "platform/linux/calls/LinuxCalls.h"

namespace tarnek {

namespace {

// Mappings are sized in these; where pages are larger the kernel rounds the
// sizes up the same way for mmap, mremap and munmap.
constexpr std::size_t PageSize = 4096;

std::size_t RoundedToPages(std::size_t size) {
    return (size + PageSize - 1) / PageSize * PageSize;
}

}  // namespace

// Room for `size` bytes in all. Capacity doubles, so a request that arrives
// in many small reads is moved only a few times (and mremap, where there is
// one, moves page tables, not bytes).
bool MessageBuffer::Reserve(std::size_t size) {
    if (size <= InlineCapacity || size <= Capacity)
        return true;
    std::size_t capacity = std::max({size, Capacity * 2, InlineCapacity * 2});
    void* grown = nullptr;
    if (capacity < PagedFrom) {
        grown = std::realloc(Outside, capacity);
        if (grown != nullptr && Outside == nullptr)
            std::memcpy(grown, Inline, Size);
    } else if (Capacity >= PagedFrom) {
        capacity = RoundedToPages(capacity);
#if TARNEK_HAVE_MREMAP
        grown = RemapPages(Outside, Capacity, capacity);
#else
        // New pages, the bytes copied over, the old pages given back.
        grown = MapPages(capacity);
        if (grown != nullptr) {
            std::memcpy(grown, Outside, Size);
            UnmapPages(Outside, Capacity);
        }
#endif
    } else {
        capacity = RoundedToPages(capacity);
        grown = MapPages(capacity);
        if (grown != nullptr) {
            std::memcpy(grown, Data(), Size);
            std::free(Outside);
        }
    }
    if (grown == nullptr)
        return false;
    Outside = static_cast<char*>(grown);
    Capacity = capacity;
    return true;
}

bool MessageBuffer::Append(std::span<char const> bytes) {
    if (!Reserve(Size + bytes.size()))
        return false;
    if (!bytes.empty())
        std::memcpy((Outside != nullptr ? Outside : Inline) + Size, bytes.data(), bytes.size());
    Size += bytes.size();
    return true;
}

void MessageBuffer::GiveBack() {
    if (Capacity >= PagedFrom)
        UnmapPages(Outside, Capacity);
    else
        std::free(Outside);
    Outside = nullptr;
    Capacity = 0;
}

}  // namespace tarnek
