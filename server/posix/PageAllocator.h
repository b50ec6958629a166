#pragma once
// An allocator for the event loop's tables that takes whole pages of their
// own from the system and gives them straight back when a table lets go of
// them. The C library's heap would keep a large table's memory after a
// burst of connections whenever something else sits above it, or raise its
// own thresholds after the first large block and keep the next one; pages
// of our own never outlive their table.

#include <cstddef>
#include <new>

#include "platform/posix/calls/Calls.h"

namespace tarnek {

template <typename T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() = default;
    template <typename U>
    PageAllocator(PageAllocator<U> const&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* const pages = MapPages(count * sizeof(T));
        if (pages == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(pages);
    }
    void deallocate(T* items, std::size_t count) noexcept { UnmapPages(items, count * sizeof(T)); }

    template <typename U>
    bool operator==(PageAllocator<U> const&) const noexcept {
        return true;
    }
};

}  // namespace tarnek
