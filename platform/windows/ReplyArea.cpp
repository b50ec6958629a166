// The reply area's memory on Windows: the whole limit is reserved at the
// first byte beyond the fixed buffer, and committed as the reply grows, so
// that the reply never moves; only the pages it is written into are ever
// touched. Released whole.

#include "platform/ReplyArea.h"

#include <windows.h>

namespace tarnek {

namespace {
// Commitment goes in whole allocation steps of this size.
constexpr std::uint64_t CommitStep = 64 * 1024;
}  // namespace

bool ReplyArea::Grow(std::uint32_t total) {
    std::uint64_t const limit = (std::uint64_t{limit_} + CommitStep - 1) / CommitStep * CommitStep;
    if (mapped_ == nullptr) {
        void* const reserved = VirtualAlloc(nullptr, limit, MEM_RESERVE, PAGE_NOACCESS);
        if (reserved == nullptr) {
            outOfMemory_ = true;
            return false;
        }
        mapped_ = static_cast<char*>(reserved);
        mappedSize_ = 0;
    }
    std::uint64_t size = (std::uint64_t{total} + CommitStep - 1) / CommitStep * CommitStep;
    if (size > limit)
        size = limit;
    if (size > mappedSize_ &&
        VirtualAlloc(mapped_ + mappedSize_, size - mappedSize_, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        outOfMemory_ = true;
        if (mappedSize_ == 0) {
            // Nothing was moved yet: the fixed buffer still holds the reply.
            VirtualFree(mapped_, 0, MEM_RELEASE);
            mapped_ = nullptr;
        }
        return false;
    }
    if (mappedSize_ == 0)
        for (std::uint32_t i = 0; i < length_; ++i)
            mapped_[i] = fixed_[i];
    mappedSize_ = static_cast<std::uint32_t>(size);
    return true;
}

void ReplyArea::Release() {
    if (mapped_ != nullptr)
        VirtualFree(mapped_, 0, MEM_RELEASE);
    mapped_ = nullptr;
    mappedSize_ = 0;
    length_ = 0;
}

}  // namespace tarnek
