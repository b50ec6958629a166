#include "platform/posix/names/PipeAddress.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace tarnek {
namespace {

// The address bytes after the family, as the kernel sees them.
std::string AddressBytes(PipeAddress const& address) {
    // The size comes from Length and not from a search for a NUL, since an abstract address begins
    // with one: \pipe\echo gives 11 bytes, the NUL and ten characters, while sock gives 5, its
    // four letters and the closing NUL.
    std::size_t const base = offsetof(sockaddr_un, sun_path);
    return std::string(address.Address.sun_path, address.Length - base);
}

struct MapCase {
    char const* Name;
    std::string Pipe;
    PipeAddressKind Kind;
    std::string Address;  // for Abstract and Path
};

std::string const Longest(LongestPipeName, 'n');
// The prefix takes 6 characters, so the whole is exactly LongestPipeName long and one more x must
// give TooLong.
std::string const LongestLocal = "\\PIPE\\" + std::string(LongestPipeName - 6, 'x');

std::vector<MapCase> const MapCases = {
    {"LocalNameIsAbstractInCapitals", "\\pipe\\echo", PipeAddressKind::Abstract, std::string("\0\\PIPE\\ECHO", 11)},
    {"LocalPrefixInAnyCase", "\\PiPe\\Echo", PipeAddressKind::Abstract, std::string("\0\\PIPE\\ECHO", 11)},
    {"OnlyAsciiLettersAreCapitalised", "\\pipe\\a-z_\xE4", PipeAddressKind::Abstract,
     std::string("\0\\PIPE\\A-Z_\xE4", 12)},
    {"PrefixAloneIsLocal", "\\pipe\\", PipeAddressKind::Abstract, std::string("\0\\PIPE\\", 7)},
    {"LongestLocalNameFits", LongestLocal, PipeAddressKind::Abstract, std::string(1, '\0') + "\\PIPE\\" +
                                                                            std::string(LongestPipeName - 6, 'X')},
    {"PathIsUsedAsItStands", "/tmp/Some.Sock", PipeAddressKind::Path, std::string("/tmp/Some.Sock\0", 15)},
    {"RelativePath", "sock", PipeAddressKind::Path, std::string("sock\0", 5)},
    {"PipeWithoutLeadingBackslashIsAPath", "PIPE\\x", PipeAddressKind::Path, std::string("PIPE\\x\0", 7)},
    {"ShortPrefixIsAPath", "\\pipe", PipeAddressKind::Path, std::string("\\pipe\0", 6)},
    {"LongestPathFits", Longest, PipeAddressKind::Path, Longest + std::string(1, '\0')},
    {"RemoteNameCannotBeReached", "\\\\server\\PIPE\\x", PipeAddressKind::Remote, ""},
    {"ThisMachinesFormIsTheLocalPipe", "\\\\.\\pipe\\echo", PipeAddressKind::Abstract,
     std::string("\0\\PIPE\\ECHO", 11)},
    {"ThisMachineWithoutAPipeIsRemote", "\\\\.\\mailslot\\x", PipeAddressKind::Remote, ""},
    {"PathTooLong", Longest + "n", PipeAddressKind::TooLong, ""},
    {"LocalNameTooLong", LongestLocal + "x", PipeAddressKind::TooLong, ""},
    {"EmptyName", "", PipeAddressKind::Empty, ""},
    {"AtNameIsThatAbstractAddressExactly", "@tarnek/Echo", PipeAddressKind::Abstract,
     std::string("\0tarnek/Echo", 12)},
    {"AtLocalPipeKeepsItsLetterCase", "@\\pipe\\echo", PipeAddressKind::Abstract,
     std::string("\0\\pipe\\echo", 11)},
    {"LongestAtNameFillsTheAddress", "@" + Longest, PipeAddressKind::Abstract, std::string(1, '\0') + Longest},
    {"AtNameTooLong", "@" + Longest + "n", PipeAddressKind::TooLong, ""},
    {"AtAloneIsAPath", "@", PipeAddressKind::Path, std::string("@\0", 2)},
    {"AtAfterTheStartIsAPath", "./@x", PipeAddressKind::Path, std::string("./@x\0", 5)},
};

class PipeNameMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(PipeNameMapping, GivesTheAddress) {
    MapCase const& c = GetParam();
    // Without the namespace these names are socket files or refused:
    // PipeDirectoryTest.cpp maps them there.
    if (!TARNEK_HAVE_ABSTRACT_SOCKETS && (c.Kind == PipeAddressKind::Abstract || (c.Pipe.size() > 1 && c.Pipe[0] == '@')))
        GTEST_SKIP() << "this build lacks TARNEK_HAVE_ABSTRACT_SOCKETS: the name is a socket file or refused";
    PipeAddress address{};
    // A wrong kind ends the case here, before any address bytes are compared.
    ASSERT_EQ(MapPipeName(c.Pipe, address), c.Kind);
    if (c.Kind == PipeAddressKind::Abstract || c.Kind == PipeAddressKind::Path) {
        EXPECT_EQ(address.Address.sun_family, AF_UNIX);
        EXPECT_EQ(AddressBytes(address), c.Address);
    }
}

// Each row's Name becomes part of a test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Names, PipeNameMapping, ::testing::ValuesIn(MapCases),
                         [](auto const& named) { return std::string(named.param.Name); });

}  // namespace
}  // namespace tarnek
