// The one way names reach a terminal, at its byte edges: what stands as it
// is, and what is shown as \xHH.

#include "platform/text/DecimalText.h"
#include "platform/text/EscapedText.h"
#include "platform/text/OptionHelp.h"
#include "platform/text/ProgramPrefix.h"
#include "client/HelpText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <string>
#include <string_view>

namespace tarnek {
namespace {

// Checks text shaped for a terminal by comparing finished strings with expected ones. Three tables
// of cases drive the parameterized tests: bytes that pass or become \xHH, numbers written as
// decimal digits, and option rows of the help laid out in columns. The escaping and the row layout
// hand out their result in pieces through a callback, so those tests join the pieces before
// comparing. The decimal test instead inspects the buffer that its result points into. One plain
// test ties the program prefixes to the usage line.
std::string Escaped(std::string_view text) {
    std::string shown;
    EscapeForTerminal(text, [&](std::string_view piece) {
        // Empty text must therefore cause no call at all, not one call with an empty piece. The
        // check does not stop the test, so the joined text is still compared.
        EXPECT_FALSE(piece.empty());
        shown.append(piece);
    });
    return shown;
}

struct EscapeCase {
    // Becomes the last part of the test's name, so within a table it must be unique and hold only
    // letters, digits and underscores.
    std::string_view Name;
    std::string_view Text;
    std::string_view Shown;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ShowsValidTextAndEscapesTheRest) {
    EXPECT_EQ(Escaped(GetParam().Text), GetParam().Shown);
}

using namespace std::string_view_literals;

// The sv suffix keeps the length of a literal, so "a\0b"sv is 3 bytes where a plain literal would
// end at the NUL. Literals are split after some escapes because \x takes every hex digit that
// follows: "\x9b2K" would read 9b2 as one number. Well-formed bytes can still be escaped: C2 9B
// decodes to U+009B, a C1 control, while C2 A0 is U+00A0, the first code point past them, and
// stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escape,
    ::testing::Values(
        EscapeCase{"Empty", "", ""},
        EscapeCase{"PrintableAsciiAndBackslashes", "\\PIPE\\Echo ~!", "\\PIPE\\Echo ~!"},
        EscapeCase{"C0ControlsAndDelInCapitalHex", "a\x01\n\x1b[2Kb\x7f"sv, "a\\x01\\x0A\\x1B[2Kb\\x7F"},
        EscapeCase{"Nul", "a\0b"sv, "a\\x00b"},
        EscapeCase{"C1BytesAlone", "\x9b" "2K\x85\x80\x9f"sv, "\\x9B2K\\x85\\x80\\x9F"},
        EscapeCase{"C1CodePoints", "\xc2\x9b" "2K\xc2\x80\xc2\x9f"sv, "\\xC2\\x9B2K\\xC2\\x80\\xC2\\x9F"},
        EscapeCase{"FirstCodePointsAfterC1", "\xc2\xa0\xc2\xa9"sv, "\xc2\xa0\xc2\xa9"},
        EscapeCase{"ValidUtf8OfEveryLength", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"sv,
                   "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        EscapeCase{"Latin1Bytes", "caf\xe9 \xff\xfe"sv, "caf\\xE9 \\xFF\\xFE"},
        EscapeCase{"OverlongForms", "\xc0\xaf\xe0\x80\xaf\xc1\xbf"sv, "\\xC0\\xAF\\xE0\\x80\\xAF\\xC1\\xBF"},
        EscapeCase{"Surrogate", "\xed\xa0\x80"sv, "\\xED\\xA0\\x80"},
        EscapeCase{"AboveTheLastCodePoint", "\xf4\x90\x80\x80\xf5\x80\x80\x80"sv,
                   "\\xF4\\x90\\x80\\x80\\xF5\\x80\\x80\\x80"},
        EscapeCase{"LastCodePoint", "\xf4\x8f\xbf\xbf"sv, "\xf4\x8f\xbf\xbf"},
        EscapeCase{"SequenceCutShortByTheEnd", "a\xe2\x82"sv, "a\\xE2\\x82"},
        EscapeCase{"SequenceCutShortByAnAsciiByte", "\xe2\x82" "A\xc3"sv, "\\xE2\\x82A\\xC3"},
        // A sequence is judged whole: a control hidden after a lead byte is
        // escaped, and the text after it is read afresh.
        EscapeCase{"LeadByteBeforeAControl", "\xc3\n\xc3\xa9"sv, "\\xC3\\x0A\xc3\xa9"}),
    [](auto const& p) { return std::string(p.param.Name); });

struct DecimalCase {
    std::string_view Name;
    std::uint64_t Value;
    std::string_view Text;
};

class Decimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, WritesTheDigitsAtTheEndOfTheRoom) {
    DecimalRoom room{};
    // A filler that is no digit makes any stray write before the number visible.
    room.fill('#');
    std::string_view const text = DecimalText(GetParam().Value, room);
    EXPECT_EQ(text, GetParam().Text);
    // The digits are right-aligned: the view must end exactly where the room ends, so it points
    // into the room and is valid only as long as the room is.
    EXPECT_EQ(text.data() + text.size(), room.data() + room.size());
    // For 7, everything before the last character must still be '#'. When the digits fill the room
    // this part is empty, and the search finds nothing.
    EXPECT_EQ(std::string_view(room.data(), room.size() - text.size()).find_first_not_of('#'), std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decimal,
    ::testing::Values(DecimalCase{"Zero", 0, "0"}, DecimalCase{"OneDigit", 7, "7"}, DecimalCase{"Ten", 10, "10"},
                      DecimalCase{"Largest8Bit", std::numeric_limits<std::uint8_t>::max(), "255"},
                      DecimalCase{"Largest16Bit", std::numeric_limits<std::uint16_t>::max(), "65535"},
                      DecimalCase{"Largest32Bit", std::numeric_limits<std::uint32_t>::max(), "4294967295"},
                      DecimalCase{"Largest64BitFillsTheRoom", std::numeric_limits<std::uint64_t>::max(),
                                  "18446744073709551615"}),
    [](auto const& p) { return std::string(p.param.Name); });

TEST(ProgramPrefix, IsTheNameTheUsageLineGivesAndAColon) {
    EXPECT_TRUE(HelpIntroduction.starts_with("Usage: tarnek "));
    EXPECT_EQ(ClientPrefix, "tarnek: ");
    EXPECT_EQ(ServerPrefix, "tarnek-server: ");
}

struct RowCase {
    std::string_view Name;
    OptionText Option;
    // First the column where the text starts, then the extra indent of a long option that has no
    // short one.
    HelpColumns Columns;
    std::string_view Shown;
};

class OptionRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(OptionRow, LaysOutSpellingAndTextInTheirColumns) {
    std::string shown;
    WriteOptionText(GetParam().Option, GetParam().Columns, [&](std::string_view piece) { shown.append(piece); });
    EXPECT_EQ(shown, GetParam().Shown);
}

// With {12, 4}, "  -x, --ex" takes 10 characters, so 2 blanks reach column 12. Adding " N" makes
// 12, which leaves no blank before the text, so the text moves to its own line; with the column at
// 13 one blank fits and the row stays whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRow,
    ::testing::Values(
        RowCase{"ShortAndLong", {"-x", "--ex", "", "does x"}, {12, 4}, "  -x, --ex  does x\n"},
        RowCase{"LongAloneStandsWhereItWouldAfterAShort", {"", "--ex", "", "does x"}, {12, 4}, "      --ex  does x\n"},
        RowCase{"LongAloneWithoutIndent", {"", "--ex", "", "does x"}, {12, 0}, "  --ex      does x\n"},
        RowCase{"ShortAloneWithItsValue", {"-c", "", "CMD", "sends"}, {12, 4}, "  -c CMD    sends\n"},
        RowCase{"OneBlankBeforeTheColumnIsEnough", {"-x", "--ex", "N", "a"}, {13, 4}, "  -x, --ex N a\n"},
        RowCase{"SpellingEndingAtTheColumnStandsAlone", {"-x", "--ex", "N", "a"}, {12, 4},
                "  -x, --ex N\n            a\n"},
        RowCase{"SpellingBeyondTheColumnStandsAlone", {"-x", "--ex", "NN", "a\nb"}, {12, 4},
                "  -x, --ex NN\n            a\n            b\n"},
        RowCase{"EveryLineOfTheTextInTheColumn", {"", "--ex", "", "one\ntwo\nthree"}, {12, 0},
                "  --ex      one\n            two\n            three\n"},
        RowCase{"NoTextNoRow", {"", "--all", "", ""}, {12, 4}, ""}),
    [](auto const& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace tarnek
