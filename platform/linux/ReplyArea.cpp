// The reply area's memory on Linux: an anonymous private mapping, moved and
// grown by mremap, so that growing never copies what it holds; pages become
// resident only as the reply is received into them.

#include "platform/ReplyArea.h"

#include "platform/linux/LinuxCalls.h"
#include "platform/posix/Calls.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace tarnek {

namespace {
std::uint64_t WholePages(std::uint64_t bytes) {
    auto const page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
}  // namespace

bool ReplyArea::Grow(std::uint32_t total) {
    std::uint64_t const size = WholePages(total);
    void* grown = nullptr;
    if (mapped_ == nullptr) {
        grown = MapPages(size);
        if (grown != nullptr)
            std::copy_n(fixed_.data(), length_, static_cast<char*>(grown));
    } else {
        grown = RemapPages(mapped_, mappedSize_, size);
    }
    if (grown == nullptr) {
        outOfMemory_ = true;
        return false;
    }
    mapped_ = static_cast<char*>(grown);
    mappedSize_ = static_cast<std::uint32_t>(size);
    return true;
}

void ReplyArea::Release() {
    if (mapped_ != nullptr)
        UnmapPages(mapped_, mappedSize_);
    mapped_ = nullptr;
    mappedSize_ = 0;
    length_ = 0;
}

}  // namespace tarnek
