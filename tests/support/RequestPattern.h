#pragma once
// The bytes of a request sent from a file: every byte value, NUL among
// them, in stretches that never repeat, so that a byte lost, cut at a NUL
// or written over shows wherever it happens. Shared by the Linux tests and
// the Windows test program, which checks a request against it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnek::test {

inline std::string RequestPattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Every seventh byte a NUL, the rest any value.
        bytes[i] = i % 7 == 3 ? '\0' : static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace tarnek::test
