#include "client/QuitCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tarnek {
namespace {

struct QuitCase {
    char const* Command;
    std::size_t Length;  // bytes of Command, NULs included
    bool Quits;
};

TEST(QuitCommand, FirstFourBytesDecide) {
    QuitCase const cases[] = {
        {"quit", 4, true},
        {"quit now", 8, true},
        {"quitter", 7, true},
        {"quit\0x", 6, true},
        {"QUIT", 4, false},
        {"Quit", 4, false},
        {" quit", 5, false},
        {"qui", 3, false},
        {"", 0, false},
        {"qu\0t", 4, false},
        {"quiT", 4, false},
    };
    for (QuitCase const& c : cases) {
        SCOPED_TRACE(std::string(c.Command, c.Length));
        // Bytes behind the NUL are left over from a longer command: they
        // must never take part.
        std::array<char, 256> buffer;
        buffer.fill('t');
        std::memcpy(buffer.data(), "quit", 4);
        std::memcpy(buffer.data(), c.Command, c.Length);
        buffer[c.Length] = '\0';
        EXPECT_EQ(BeginsWithQuit(buffer.data()), c.Quits);
    }
}

}  // namespace
}  // namespace tarnek
