#include "platform/ArgumentText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnek {
namespace {

struct SplitCase {
    char const* Name;
    std::vector<char const*> Pieces;  // argv after the program name
    std::vector<std::string> Words;
};

std::vector<SplitCase> const SplitCases = {
    {"NoArgumentText", {}, {}},
    {"EmptyPiece", {""}, {}},
    {"OnlyBlank", {" "}, {}},
    {"OnlySeparatorsOfEveryKind", {" \t\n\r\x01\x1f "}, {}},
    {"OneWord", {"\\PIPE\\ECHO"}, {"\\PIPE\\ECHO"}},
    {"SeveralWordsInOnePiece", {"  a  b\tc "}, {"a", "b", "c"}},
    {"PiecesAreSeparatedLikeBlanks", {"a", "b"}, {"a", "b"}},
    {"EmptyPiecesBetweenWords", {"", "a", "", " b"}, {"a", "b"}},
    {"TabsSeparateLikeBlanks", {"\ta\t\tb\t"}, {"a", "b"}},
    {"QuotesAreOrdinaryBytes", {"\"a b\""}, {"\"a", "b\""}},
    {"BackslashesAreOrdinaryBytes", {"\\\\srv\\PIPE\\x"}, {"\\\\srv\\PIPE\\x"}},
    {"BytesAbove0x7FBelongToWords", {"\xE4\xFF" " \x80"}, {"\xE4\xFF", "\x80"}},
    {"ByteAfter0x20BelongsToWord", {"!a~"}, {"!a~"}},
};

class ArgumentSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ArgumentSplitting, YieldsTheWordsInOrder) {
    SplitCase const& c = GetParam();
    ArgumentPieces const pieces(c.Pieces);
    ASSERT_EQ(CountWords(pieces), c.Words.size());
    for (std::size_t n = 1; n <= c.Words.size(); ++n)
        EXPECT_EQ(FindWord(pieces, n), c.Words[n - 1]) << "word " << n;
    EXPECT_TRUE(FindWord(pieces, c.Words.size() + 1).empty());
}

INSTANTIATE_TEST_SUITE_P(Text, ArgumentSplitting, ::testing::ValuesIn(SplitCases),
                         [](auto const& named) { return std::string(named.param.Name); });

TEST(ArgumentText, WordsLongerThan255BytesAreDeliveredWhole) {
    std::string const longWord(300, 'w');
    std::vector<char const*> const pieces = {longWord.c_str()};
    EXPECT_EQ(FindWord(pieces, 1).size(), 300u);
}

TEST(ArgumentText, ProcessServicesUseTheTextHandedOver) {
    std::vector<char const*> const pieces = {" first", "second third"};
    SetArgumentText(pieces);
    EXPECT_EQ(ArgumentCount(), 3u);
    EXPECT_EQ(ArgumentWord(1), "first");
    EXPECT_EQ(ArgumentWord(3), "third");
    EXPECT_TRUE(ArgumentWord(4).empty());
    SetArgumentText({});
    EXPECT_EQ(ArgumentCount(), 0u);
}

}  // namespace
}  // namespace tarnek
