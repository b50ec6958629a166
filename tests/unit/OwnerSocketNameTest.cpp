// The owner's socket of a path (OwnerSocket.h): named from the path's
// device and inode in the directory of pipes, in small letters so that no
// \PIPE\ name's file is ever it, and refused rather than cut short when the
// whole address would not fit.

#include "platform/posix/names/OwnerSocket.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace tarnek {
namespace {

struct NameCase {
    char const* Name;
    std::size_t DirectoryLength;
    dev_t Device;
    ino_t Inode;
    char const* Expected;  // the file name, or null: refused
};

void PrintTo(NameCase const& c, std::ostream* os) { *os << c.Name; }

class OwnerSocketName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OwnerSocketName, IsTheDeviceAndInodeInTheDirectoryOrNothing) {
    NameCase const& c = GetParam();
    std::string const directory = "/" + std::string(c.DirectoryLength - 1, 'd');
    PipeAddress address{};
    bool const made = OwnerSocketAddress(directory, c.Device, c.Inode, address);
    ASSERT_EQ(made, c.Expected != nullptr);
    if (!made)
        return;
    std::string const path = directory + "/" + c.Expected;
    EXPECT_EQ(std::string(address.Address.sun_path), path);
    EXPECT_EQ(address.Address.sun_family, AF_UNIX);
    EXPECT_EQ(address.Length, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1));
}

// "/owner-fe00-a7e612" is 18 bytes; the longest address holds 107.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerSocketName,
    ::testing::Values(NameCase{"Usual", 20, 0xfe00, 0xa7e612, "owner-fe00-a7e612"},
                      NameCase{"Zeros", 20, 0, 0, "owner-0-0"},
                      NameCase{"Widest", 20, static_cast<dev_t>(-1), static_cast<ino_t>(-1),
                               "owner-ffffffffffffffff-ffffffffffffffff"},
                      NameCase{"FillsTheAddress", 107 - 18, 0xfe00, 0xa7e612, "owner-fe00-a7e612"},
                      NameCase{"OneByteTooLong", 107 - 17, 0xfe00, 0xa7e612, nullptr}),
    [](::testing::TestParamInfo<NameCase> const& instance) { return std::string(instance.param.Name); });

TEST(OwnerSocketName, NeedsADirectory) {
    PipeAddress address{};
    EXPECT_FALSE(OwnerSocketAddress({}, 1, 2, address));
}

}  // namespace
}  // namespace tarnek
