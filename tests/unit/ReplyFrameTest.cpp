// The frame detection at its byte edges: each frame fed a reply whole, one
// byte at a time and in two pieces at every cut, since the bytes of a
// stream arrive in pieces of any size; the bytes it takes are the reply's,
// the rest belong to what follows.

#include "platform/LinePattern.h"
#include "platform/ReplyFrame.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnek {
namespace {

using namespace std::string_view_literals;

enum class Frame : unsigned char { End, Blank, Pattern, Length };

struct FrameCase {
    std::string_view Name;
    Frame Kind;
    std::string_view Spec;   // the end bytes, the pattern; for Length: "be32", "le32", "be16"
    std::string_view Bytes;  // what the server sends
    // How many of Bytes the reply is; nullopt: it never completes.
    std::optional<std::size_t> ReplyLength;
};

void PrintTo(FrameCase const& c, std::ostream* os) {
    *os << c.Name;
}

// The one compiled pattern of the run: the tests of patterns compile theirs.
void SetFrame(ReplyFrame& frame, FrameCase const& c) {
    switch (c.Kind) {
    case Frame::End: frame.SetEnd({c.Spec.data(), c.Spec.size()}); break;
    case Frame::Blank: frame.SetBlankLine(); break;
    case Frame::Pattern: {
        std::string_view why;
        ASSERT_EQ(CompileLinePattern(c.Spec, why), LinePatternResult::Compiled) << why;
        frame.SetLineTest(MatchesLinePattern);
        break;
    }
    case Frame::Length:
        frame.SetLength(c.Spec == "le32" ? LengthForm::LittleEndian32
                        : c.Spec == "be16" ? LengthForm::BigEndian16
                                           : LengthForm::BigEndian32);
        break;
    }
}

// Feeds `pieces` in order; the bytes taken before the frame completed, or
// nullopt when it never did.
template <typename Pieces>
std::optional<std::size_t> Feed(ReplyFrame& frame, Pieces const& pieces) {
    frame.Start();
    std::size_t taken = 0;
    for (std::string_view const piece : pieces) {
        std::size_t const took = frame.Take(piece);
        EXPECT_LE(took, piece.size());
        taken += took;
        if (frame.Complete())
            return taken;
        EXPECT_EQ(took, piece.size()) << "an incomplete frame takes every byte";
    }
    return std::nullopt;
}

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, EndAtTheSameByteHoweverTheBytesArrive) {
    FrameCase const& c = GetParam();
    ReplyFrame frame;
    SetFrame(frame, c);
    EXPECT_EQ(Feed(frame, std::initializer_list<std::string_view>{c.Bytes}), c.ReplyLength) << "whole";
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < c.Bytes.size(); ++i)
        bytes.push_back(c.Bytes.substr(i, 1));
    EXPECT_EQ(Feed(frame, bytes), c.ReplyLength) << "a byte at a time";
    for (std::size_t cut = 0; cut <= c.Bytes.size(); ++cut)
        EXPECT_EQ(Feed(frame, std::initializer_list<std::string_view>{c.Bytes.substr(0, cut), c.Bytes.substr(cut)}),
                  c.ReplyLength)
            << "cut at " << cut;
}

INSTANTIATE_TEST_SUITE_P(
    ReplyFrame, Frames,
    ::testing::Values(
        FrameCase{"EndLf", Frame::End, "\n", "+PONG\r\nnext", 7},
        FrameCase{"EndNeverComes", Frame::End, "\r\n", "no end\n\r", std::nullopt},
        // A near miss overlaps the real end: "\r\n\r" then "\r\n\r\n".
        FrameCase{"EndAfterNearMiss", Frame::End, "\r\n\r\n", "a\r\n\r\r\n\r\nb", 8},
        FrameCase{"EndRepeatsItself", Frame::End, "aab", "aaab!", 4},
        FrameCase{"EndWithNul", Frame::End, "\0"sv, "one\0two"sv, 4},
        FrameCase{"BlankAfterLf", Frame::Blank, "", "a: 1\nb: 2\n\nbody", 11},
        FrameCase{"BlankAfterCrLf", Frame::Blank, "", "a: 1\r\n\r\nbody", 8},
        FrameCase{"BlankNotALoneCr", Frame::Blank, "", "a\r\r\nb\n", std::nullopt},
        FrameCase{"BlankFirstLine", Frame::Blank, "", "\r\nrest", 2},
        FrameCase{"PatternLastLine", Frame::Pattern, "^[0-9]{4} ", "0001-BIRD\n1000-x\n0000 done\nmore", 27},
        FrameCase{"PatternLessItsCr", Frame::Pattern, "^END$", "VALUE k 0 2\r\nhi\r\nEND\r\n", 22},
        FrameCase{"PatternLineNotEnded", Frame::Pattern, "^END$", "VALUE\r\nEND", std::nullopt},
        FrameCase{"PatternNoMatch", Frame::Pattern, "^END$", "ENDS\nAN END\n", std::nullopt},
        FrameCase{"Be32", Frame::Length, "be32", "\0\0\0\x05\x0c\0\0\0\0tail"sv, 9},
        FrameCase{"Be32Empty", Frame::Length, "be32", "\0\0\0\0x"sv, 4},
        FrameCase{"Be32Short", Frame::Length, "be32", "\0\0\x01\0abc"sv, std::nullopt},
        FrameCase{"Le32", Frame::Length, "le32", "\x03\0\0\0abcd"sv, 7},
        FrameCase{"Be16", Frame::Length, "be16", "\0\x02xyz"sv, 4},
        FrameCase{"Be16HighByte", Frame::Length, "be16", std::string_view("\x01\x00", 2), std::nullopt}),
    [](auto const& test) { return std::string(test.param.Name); });

TEST(ReplyFrame, LongLineNeverEndsTheReplyAndTheNextOneStillCan) {
    std::string_view why;
    ASSERT_EQ(CompileLinePattern("^E", why), LinePatternResult::Compiled);
    ReplyFrame frame;
    frame.SetLineTest(MatchesLinePattern);
    std::string const longLine = "E" + std::string(ReplyFrame::LongestTestedLine + 10, 'x') + "\n";
    std::string const bytes = longLine + "E\n";
    EXPECT_EQ(Feed(frame, std::initializer_list<std::string_view>{bytes}), bytes.size());
    std::string const longest = "E" + std::string(ReplyFrame::LongestTestedLine - 1, 'x') + "\n";
    EXPECT_EQ(Feed(frame, std::initializer_list<std::string_view>{longest}), longest.size());
}

TEST(ReplyFrame, StartBeginsANewReply) {
    ReplyFrame frame;
    frame.SetLength(LengthForm::BigEndian32);
    frame.Start();
    EXPECT_EQ(frame.Take("\0\0"sv), 2u);
    frame.Start();
    EXPECT_EQ(frame.Take("\0\0\0\x01z!"sv), 5u);
    EXPECT_TRUE(frame.Complete());
    EXPECT_EQ(frame.Take("more"), 0u);
}

TEST(ReplyFrame, IdleAloneFramesAndTakesEveryByte) {
    ReplyFrame frame;
    EXPECT_FALSE(frame.Framed());
    frame.SetIdle(200);
    EXPECT_TRUE(frame.Framed());
    frame.Start();
    EXPECT_EQ(frame.Take("anything\n\n"), 10u);
    EXPECT_FALSE(frame.Complete());
}

TEST(LinePattern, InvalidPatternsAreRefusedWithTheLibrarysWords) {
    for (std::string_view const pattern : {"((", "a{2,1}", "[z-a]"}) {
        std::string_view why;
        EXPECT_EQ(CompileLinePattern(pattern, why), LinePatternResult::Invalid) << pattern;
        EXPECT_FALSE(why.empty()) << pattern;
    }
    std::string_view why;
    EXPECT_EQ(CompileLinePattern(std::string(LongestLinePattern + 1, 'a'), why), LinePatternResult::TooLong);
}

}  // namespace
}  // namespace tarnek
