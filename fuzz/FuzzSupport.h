#pragma once
// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer then keeps the input that caused it), a printer for byte
// strings in such messages, and a cursor that takes a target's parameters
// from the front of the fuzz data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarnek::fuzz {

[[noreturn]] inline void Fail(char const* what) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what);
    std::abort();
}

inline void Require(bool holds, char const* what) {
    if (!holds)
        Fail(what);
}

// Prints `bytes` on one line, with everything outside printable ASCII (and
// the backslash) written as \xNN.
inline void PrintBytes(char const* label, std::string_view bytes) {
    std::fprintf(stderr, "  %s (%zu bytes): \"", label, bytes.size());
    for (char const c : bytes) {
        auto const u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\' && u != '"')
            std::fputc(u, stderr);
        else
            std::fprintf(stderr, "\\x%02X", u);
    }
    std::fputs("\"\n", stderr);
}

// Reads the fuzz data from the front. Past the end, Byte gives the caller's
// default and Take gives what is left, so every input, however short, is a
// valid case.
class FuzzData {
public:
    FuzzData(std::uint8_t const* data, std::size_t size) : bytes_(reinterpret_cast<char const*>(data), size) {}

    std::uint8_t Byte(std::uint8_t absent) {
        if (bytes_.empty())
            return absent;
        auto const b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }

    std::string_view Take(std::size_t n) {
        std::string_view const taken = bytes_.substr(0, std::min(n, bytes_.size()));
        bytes_.remove_prefix(taken.size());
        return taken;
    }

    std::string_view Rest() { return Take(bytes_.size()); }
    bool Empty() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

}  // namespace tarnek::fuzz
