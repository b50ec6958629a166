// Fuzzes the mapping of pipe names to socket addresses. The name is the fuzz
// data up to its first NUL (a pipe name reaches the mapping as a C string),
// copied into an allocation of exactly its length, so that reading past the
// name is an overflow. Checked against the rules written out here:
//   empty name                          -> Empty
//   starts with two backslashes         -> Remote
//   otherwise @ and 1 to 107 more bytes -> Abstract: NUL, then the bytes
//                                          after the @ exactly
//   otherwise @ and more                -> TooLong
//   otherwise longer than 107 bytes     -> TooLong
//   otherwise first six bytes \PIPE\ in any ASCII letter case
//                                       -> Abstract: NUL, then the name with
//                                          a-z in capitals, no terminator
//   otherwise                           -> Path: the name as it stands, NUL
// Abstract and Path fill in AF_UNIX and a length that covers exactly those
// bytes and never exceeds sizeof(sockaddr_un); the other kinds leave the
// address untouched.

#include "fuzz/FuzzSupport.h"
#include "platform/posix/names/PipeAddress.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace tarnek::fuzz {
namespace {

constexpr std::size_t LongestName = 107;
constexpr unsigned char Canary = 0x5A;

char const* NameOf(PipeAddressKind kind) {
    switch (kind) {
    case PipeAddressKind::Abstract: return "Abstract";
    case PipeAddressKind::Path: return "Path";
    case PipeAddressKind::PipeFile: return "PipeFile";
    case PipeAddressKind::Remote: return "Remote";
    case PipeAddressKind::TooLong: return "TooLong";
    case PipeAddressKind::Empty: return "Empty";
    case PipeAddressKind::Unmappable: return "Unmappable";
    }
    return "?";
}

bool StartsWithLocalPrefix(std::string_view name) {
    // Each position of \PIPE\ and the bytes it accepts.
    constexpr std::string_view Accepted[] = {"\\", "Pp", "Ii", "Pp", "Ee", "\\"};
    if (name.size() < std::size(Accepted))
        return false;
    for (std::size_t i = 0; i < std::size(Accepted); ++i)
        if (Accepted[i].find(name[i]) == std::string_view::npos)
            return false;
    return true;
}

PipeAddressKind ExpectedKind(std::string_view name) {
    if (name.empty())
        return PipeAddressKind::Empty;
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\')
        return PipeAddressKind::Remote;
    if (name.size() >= 2 && name[0] == '@')
        return name.size() - 1 > LongestName ? PipeAddressKind::TooLong : PipeAddressKind::Abstract;
    if (name.size() > LongestName)
        return PipeAddressKind::TooLong;
    return StartsWithLocalPrefix(name) ? PipeAddressKind::Abstract : PipeAddressKind::Path;
}

// The bytes of sun_path the kernel is to see.
std::string ExpectedAddress(std::string_view name, PipeAddressKind kind) {
    std::string bytes;
    if (kind == PipeAddressKind::Abstract && name[0] == '@') {
        bytes.push_back('\0');
        bytes.append(name.substr(1));
    } else if (kind == PipeAddressKind::Abstract) {
        bytes.push_back('\0');
        for (char const c : name)
            bytes.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c);
    } else {
        bytes.assign(name);
        bytes.push_back('\0');
    }
    return bytes;
}

[[noreturn]] void Mismatch(char const* what, std::string_view name, PipeAddressKind want, PipeAddressKind got) {
    std::fprintf(stderr, "\n%s: expected %s, got %s\n", what, NameOf(want), NameOf(got));
    PrintBytes("name", name);
    Fail(what);
}

}  // namespace
}  // namespace tarnek::fuzz

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tarnek;
    using namespace tarnek::fuzz;

    std::size_t const length = ::strnlen(reinterpret_cast<char const*>(data), size);
    std::unique_ptr<char[]> const copy(new char[length == 0 ? 1 : length]);
    std::memcpy(copy.get(), data, length);
    std::string_view const name(copy.get(), length);

    PipeAddress address;
    std::memset(&address, Canary, sizeof address);
    PipeAddress untouched;
    std::memcpy(&untouched, &address, sizeof address);

    PipeAddressKind const got = MapPipeName(name, address);
    PipeAddressKind const want = ExpectedKind(name);
    if (got != want)
        Mismatch("wrong kind", name, want, got);
    if (IsLocalPipeName(name) != StartsWithLocalPrefix(name))
        Mismatch("IsLocalPipeName disagrees with the prefix rule", name, want, got);

    if (want != PipeAddressKind::Abstract && want != PipeAddressKind::Path) {
        if (std::memcmp(&address, &untouched, sizeof address) != 0)
            Mismatch("the address was written for a kind that has none", name, want, got);
        return 0;
    }

    if (address.Address.sun_family != AF_UNIX)
        Mismatch("family is not AF_UNIX", name, want, got);
    if (address.Length > sizeof(sockaddr_un))
        Mismatch("length exceeds sockaddr_un", name, want, got);
    std::string const expected = ExpectedAddress(name, want);
    std::size_t const base = offsetof(sockaddr_un, sun_path);
    if (address.Length != base + expected.size())
        Mismatch("length does not cover exactly the address bytes", name, want, got);
    if (std::memcmp(address.Address.sun_path, expected.data(), expected.size()) != 0) {
        PrintBytes("expected address", expected);
        PrintBytes("address", std::string_view(address.Address.sun_path, expected.size()));
        Mismatch("wrong address bytes", name, want, got);
    }
    return 0;
}
