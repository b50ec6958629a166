// Counts a process's heap allocations while it runs at full speed, for the
// benchmark's question "does the server allocate per exchange?".
//
//   LD_PRELOAD=libAllocationCounter.so TARNEK_ALLOCATION_COUNT=FILE program ...
//
// Every call that hands out heap memory (malloc, calloc, realloc,
// reallocarray, the aligned variants, and so C++'s operator new, which comes
// down to malloc) adds one to a 64-bit counter kept in the first eight bytes
// of FILE, which is created if needed and mapped shared, so another process
// can read the count at any moment while the program runs. Without
// TARNEK_ALLOCATION_COUNT, or when FILE cannot be mapped, nothing is counted
// anywhere else and the program runs as usual. The memory itself comes from
// the C library's own allocator, reached by its __libc_ names, so that
// looking up the next definition cannot itself need memory.

#include "platform/posix/calls/SystemCall.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Counted here until the shared file is mapped.
std::atomic<std::uint64_t> EarlyCount{0};
std::atomic<std::uint64_t>* Count = &EarlyCount;

void Counted() {
    Count->fetch_add(1, std::memory_order_relaxed);
}

__attribute__((constructor)) void MapCountFile() {
    char const* path = std::getenv("TARNEK_ALLOCATION_COUNT");
    if (path == nullptr)
        return;
    int const fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    void* page = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(sizeof(std::uint64_t))) == 0)
        page = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (page == MAP_FAILED)
        return;
    auto* shared = static_cast<std::atomic<std::uint64_t>*>(page);
    shared->store(EarlyCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    Count = shared;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    Counted();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    Counted();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) {
    Counted();
    return __libc_realloc(memory, size);
}

void* reallocarray(void* memory, std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        tarnek::SetErrno(ENOMEM);
        return nullptr;
    }
    return realloc(memory, total);
}

void* memalign(std::size_t alignment, std::size_t size) {
    Counted();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

void* valloc(std::size_t size) {
    return memalign(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* const got = memalign(alignment, size);
    if (got == nullptr && size != 0)
        return ENOMEM;
    *memory = got;
    return 0;
}

}  // extern "C"
