/*
 * Checks how the pieces of a command line are cut into words. AllWords drives TakeWord over a
 * table of pieces, handing the same ArgumentPlace to every call, since that place carries the
 * position from one word to the next; an empty word marks the end. The words point into the
 * pieces, so the pieces must outlive them. Separate tests cover pieces that hold no word, long
 * words and calls made after the end.
 */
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

// The rows fix the border between separators and word bytes: 0x01, 0x1F and the blank 0x20
// separate, while '!' (0x21) and bytes from 0x80 up belong to words, which a comparison of signed
// chars would get wrong.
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

// Every word TakeWord gives, from the start of the pieces on.
std::vector<std::string_view> AllWords(ArgumentPieces pieces) {
    std::vector<std::string_view> words;
    ArgumentPlace place;
    // Stopping at an empty word loses nothing, because runs of separators and empty pieces are
    // skipped and give no word of their own.
    for (std::string_view word; !(word = TakeWord(pieces, place)).empty();)
        words.push_back(word);
    return words;
}

class ArgumentSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ArgumentSplitting, YieldsTheWordsInOrder) {
    SplitCase const& c = GetParam();
    ArgumentPieces const pieces(c.Pieces);
    std::vector<std::string_view> const words = AllWords(pieces);
    // A wrong count has to end the test here, or the loop below could index past the end of
    // `words`.
    ASSERT_EQ(words.size(), c.Words.size());
    for (std::size_t n = 1; n <= c.Words.size(); ++n)
        EXPECT_EQ(words[n - 1], c.Words[n - 1]) << "word " << n;
}

INSTANTIATE_TEST_SUITE_P(Text, ArgumentSplitting, ::testing::ValuesIn(SplitCases),
                         [](auto const& named) { return std::string(named.param.Name); });

// A piece without a word is what a shell makes of "$NAME" when NAME is
// not set; whole-word pieces (Windows' rules) count only an empty one.
TEST(ArgumentText, APieceWithoutAWordIsFound) {
    struct {
        char const* Name;
        std::vector<char const*> Pieces;
        bool WholeWords;
        bool Found;
    } const cases[] = {
        {"NoPieces", {}, false, false},
        {"Words", {"-c", "status", "\\PIPE\\X"}, false, false},
        {"EmptyLast", {"-c", "status", ""}, false, true},
        {"EmptyBetween", {"-c", "", "x"}, false, true},
        {"OnlyBlanks", {"-v", " \t"}, false, true},
        {"BlankInsideAWordPiece", {"-c status x"}, false, false},
        {"WholeWordsEmpty", {"-c", ""}, true, true},
        {"WholeWordsBlankIsAWord", {"-c", " "}, true, false},
    };
    for (auto const& c : cases) {
        ArgumentPieces pieces(c.Pieces);
        // With WholeWords set, " " counts as a word and only "" is found; without it, both are
        // pieces without a word.
        pieces.WholeWords = c.WholeWords;
        EXPECT_EQ(AnyPieceWithoutAWord(pieces), c.Found) << c.Name;
    }
}

TEST(ArgumentText, WordsLongerThan255BytesAreDeliveredWhole) {
    std::string const longWord(300, 'w');
    std::vector<char const*> const pieces = {longWord.c_str()};
    ArgumentPlace place;
    EXPECT_EQ(TakeWord(pieces, place).size(), 300u);
}

TEST(ArgumentText, WordsAreViewsIntoThePiecesAndTheEndStaysTheEnd) {
    std::vector<char const*> const pieces = {" first", "second third"};
    ArgumentPlace place;
    EXPECT_EQ(TakeWord(pieces, place).data(), pieces[0] + 1);
    EXPECT_EQ(TakeWord(pieces, place).data(), pieces[1]);
    // "second " is seven bytes long, so "third" starts at offset 7 of the same piece. The two
    // calls after it show that a finished place can be asked again.
    EXPECT_EQ(TakeWord(pieces, place).data(), pieces[1] + 7);
    EXPECT_TRUE(TakeWord(pieces, place).empty());
    EXPECT_TRUE(TakeWord(pieces, place).empty());
}

}  // namespace
}  // namespace tarnek
