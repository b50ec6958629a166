#pragma once
// The bytes a test server sends as a long reply, and the test expects: no
// two stretches alike, so that a piece lost, cut or written over shows
// wherever it happens. Printable ASCII, no NUL and no line end. Shared by
// the Linux test programs and the Windows test program.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnek::test {

inline std::string ReplyPattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x9E3779B9u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;  // a full-period LCG: no short cycle
        byte = static_cast<char>('!' + (state >> 24) % 94);
    }
    return bytes;
}

}  // namespace tarnek::test
