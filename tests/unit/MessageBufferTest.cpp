// A connection's message buffer across its three ways of holding bytes (in
// itself, on the heap, in pages of its own) and the moves between them: the
// bytes come out as they went in, whatever the pieces' sizes, and a buffer
// that is moved or released holds nothing afterwards. A build without
// mremap grows its pages by mapping new ones and copying; the same cases
// prove that path there.

#include "server/posix/MessageBuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnek {
namespace {

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    return bytes;
}

std::string_view Held(MessageBuffer const& buffer) {
    return {buffer.Bytes().data(), buffer.Bytes().size()};
}

struct GrowthCase {
    char const* Name;
    std::size_t Total;
    std::size_t Piece;
};

void PrintTo(GrowthCase const& c, std::ostream* os) { *os << c.Name; }

class MessageBufferGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(MessageBufferGrowth, KeepsEveryByteInOrder) {
    GrowthCase const& c = GetParam();
    std::string const expected = Pattern(c.Total);
    MessageBuffer buffer;
    for (std::size_t at = 0; at < c.Total; at += c.Piece) {
        std::size_t const size = std::min(c.Piece, c.Total - at);
        ASSERT_TRUE(buffer.Append({expected.data() + at, size}));
    }
    ASSERT_EQ(buffer.Length(), c.Total);
    EXPECT_TRUE(Held(buffer) == expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MessageBufferGrowth,
                         ::testing::Values(GrowthCase{"FitsInline", 255, 1},
                                           GrowthCase{"JustPastInline", 257, 257},
                                           GrowthCase{"HeapInSmallPieces", 16383, 100},
                                           GrowthCase{"IntoPagesFromTheHeap", 20000, 999},
                                           GrowthCase{"PagesGrowManyTimes", 1 << 20, 4095},
                                           GrowthCase{"OneLargePiece", 300000, 300000}),
                         [](auto const& param) { return std::string(param.param.Name); });

TEST(MessageBuffer, MovedBufferTakesThePagesAndLeavesNothing) {
    std::string const expected = Pattern(70000);
    MessageBuffer first;
    ASSERT_TRUE(first.Append({expected.data(), expected.size()}));
    MessageBuffer second = std::move(first);
    EXPECT_TRUE(first.Empty());
    EXPECT_TRUE(Held(second) == expected);
    ASSERT_TRUE(second.Append({expected.data(), 10}));
    EXPECT_EQ(second.Length(), 70010u);
}

TEST(MessageBuffer, ReleasedBufferStartsAgainInline) {
    std::string const large = Pattern(40000);
    MessageBuffer buffer;
    ASSERT_TRUE(buffer.Append({large.data(), large.size()}));
    buffer.Release();
    EXPECT_TRUE(buffer.Empty());
    ASSERT_TRUE(buffer.Append({"abc", 3}));
    EXPECT_EQ(Held(buffer), "abc");
}

}  // namespace
}  // namespace tarnek
