// The reply area's memory on POSIX systems: anonymous private pages
// (MappedMemory.h), which become resident only as the reply is received
// into them; where the system can, a mapping grows in place without a copy.

#include "platform/ReplyArea.h"

#include "platform/MappedMemory.h"

#include <algorithm>

namespace tarnek {

bool ReplyArea::Grow(std::uint32_t total) {
    MappedMemory memory{mapped_, mappedSize_};
    bool const first = mapped_ == nullptr;
    if (!GrowMappedMemory(memory, total)) {
        outOfMemory_ = true;
        return false;
    }
    if (first)
        std::copy_n(fixed_.data(), length_, memory.Bytes);
    mapped_ = memory.Bytes;
    mappedSize_ = static_cast<std::uint32_t>(memory.Size);
    return true;
}

void ReplyArea::Release() {
    MappedMemory memory{mapped_, mappedSize_};
    ReleaseMappedMemory(memory);
    mapped_ = nullptr;
    mappedSize_ = 0;
    length_ = 0;
}

}  // namespace tarnek
