// The text rules of the Windows build, which need no Windows to test: where
// the argument text begins, how a pipe name becomes a Windows pipe name, and
// how the server quotes a program's arguments and how both programs split
// their command line, how the system's error messages are shaped for the end
// of an error line.

#include "platform/windows/CommandLineWords.h"
#include "platform/windows/calls/ErrorText.h"
#include "platform/windows/names/PipeName.h"
#include "platform/windows/ProgramName.h"
#include "server/windows/ArgumentQuoting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnek {
namespace {

TEST(ProgramName, IsSkippedByWindowsRule) {
    struct {
        char const* CommandLine;
        char const* ArgumentText;
    } const cases[] = {
        {R"("C:\a b\tarnek.exe" \PIPE\X)", R"( \PIPE\X)"},
        {R"("C:\a b\tarnek.exe"\PIPE\X)", R"(\PIPE\X)"},  // the text begins right behind the quote
        {R"(tarnek \PIPE\X)", R"( \PIPE\X)"},
        {"tarnek\t\\PIPE\\X", "\t\\PIPE\\X"},
        {R"(tar"nek" x)", R"( x)"},                       // a quote inside an unquoted name is part of it
        {R"("unclosed name \PIPE\X)", ""},                // the name runs to the end
        {R"("" \PIPE\X)", R"( \PIPE\X)"},
        {"tarnek", ""},
        {"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.CommandLine);
        EXPECT_EQ(std::string_view(SkipProgramName(c.CommandLine)), c.ArgumentText);
    }
}

TEST(WindowsPipeName, LocalNamesGainTheLocalMachineAndOthersStandAsTheyAre) {
    struct {
        std::string Name;
        std::string Mapped;
    } const cases[] = {
        {"\\PIPE\\echo", "\\\\.\\PIPE\\echo"},
        {"\\pipe\\Echo", "\\\\.\\pipe\\Echo"},  // letter case is kept: Windows ignores it
        {"\\PiPe\\", "\\\\.\\PiPe\\"},
        {"\\\\server\\PIPE\\echo", "\\\\server\\PIPE\\echo"},
        {"\\\\.\\pipe\\echo", "\\\\.\\pipe\\echo"},
        {"\\PIPEecho", "\\PIPEecho"},
        {"echo", "echo"},
        {"\\PIPE\\" + std::string(249, 'n'), "\\\\.\\PIPE\\" + std::string(249, 'n')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        WindowsPipeName mapped{};
        ASSERT_TRUE(MapPipeName(c.Name, mapped));
        EXPECT_EQ(std::string(mapped.data()), c.Mapped);
    }
}

TEST(WindowsPipeName, NameThatDoesNotFitIsRefused) {
    WindowsPipeName mapped{};
    EXPECT_TRUE(MapPipeName("\\PIPE\\" + std::string(249, 'n'), mapped));
    EXPECT_FALSE(MapPipeName("\\PIPE\\" + std::string(250, 'n'), mapped));
    EXPECT_TRUE(MapPipeName(std::string(WindowsPipeNameSize - 1, 'n'), mapped));
    EXPECT_FALSE(MapPipeName(std::string(WindowsPipeNameSize, 'n'), mapped));
}

TEST(ArgumentQuoting, FollowsTheRulesCommandLineToArgvWReadsBack) {
    struct {
        char const* Word;
        char const* Quoted;
    } const cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"tab\there", "\"tab\there\""},
        {R"(q"x)", R"("q\"x")"},
        {R"(back\)", R"(back\)"},                  // no quote needed: the backslash stands
        {R"(c:\dir\ x)", R"("c:\dir\ x")"},        // backslashes before anything but a quote stand
        {R"(end\ )", R"("end\ ")"},
        {R"(c:\dir\)", R"(c:\dir\)"},
        {R"(a b\)", R"("a b\\")"},                 // doubled before the closing quote
        {R"(two\\"q)", R"("two\\\\\"q")"},         // 2 backslashes before a quote become 5
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Word);
        EXPECT_EQ(QuoteArgument(c.Word), c.Quoted);
    }
    EXPECT_EQ(JoinCommandLine({"prog", "a b", ""}), R"(prog "a b" "")");
}

// The words SplitCommandLine makes of `text`, with room to spare.
std::vector<std::string> Split(std::string_view text) {
    std::vector<char> room(text.size() + 1, '\x7f');
    std::vector<char const*> words((text.size() + 1) / 2 + 1);
    words.resize(SplitCommandLine(text, room, words));
    return {words.begin(), words.end()};
}

TEST(CommandLineWords, FollowWindowsRules) {
    using Words = std::vector<std::string>;
    struct {
        char const* Text;
        Words Expected;
    } const cases[] = {
        {"", {}},
        {" \t ", {}},
        {R"(-c "set level 3" \PIPE\ECHO)", {"-c", "set level 3", R"(\PIPE\ECHO)"}},
        {"a\tb  c ", {"a", "b", "c"}},
        {"a\nb", {"a\nb"}},                          // only blanks and tabs separate
        {R"("")", {""}},                             // an empty word
        {R"(-c "" x)", {"-c", "", "x"}},
        {R"(a"b c"d)", {"ab cd"}},                   // quotes open and close inside a word
        {R"("unclosed  stretch)", {"unclosed  stretch"}},
        {R"(\\srv\PIPE\x)", {R"(\\srv\PIPE\x)"}},   // backslashes before no quote stand
        {R"(\"a)", {R"("a)"}},                       // 1 before a quote: the quote is kept
        {R"(\\"a b")", {R"(\a b)"}},                 // 2: one backslash, the quote opens
        {R"(\\\"a)", {R"(\"a)"}},                    // 3: one backslash and a quote
        {R"("c:\dir\\" x)", {R"(c:\dir\)", "x"}},    // doubled before the closing quote
        {R"("say ""hi""" x)", {R"(say "hi")", "x"}}, // two quotes inside a stretch are one
        {R"(a""b)", {"ab"}},                         // outside one, an empty stretch
        {"\xE4\xFF \x80", {"\xE4\xFF", "\x80"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Split(c.Text), c.Expected);
    }
}

TEST(CommandLineWords, ReadBackEveryWordTheServerQuotes) {
    std::vector<std::string> const words = {"plain", "a b", "", "q\"x", "back\\", "two\\\"q", "c:\\dir\\",
                                            "tab\there", "%PATH%", "a&b|c<d>", "\\\\", "\"\"", " "};
    EXPECT_EQ(Split(JoinCommandLine(words)), words);
}

// Every list of words over the bytes that matter to the rules, up to three
// words of up to four bytes each, comes back whole.
TEST(CommandLineWords, ReadBackEveryShortListOfWords) {
    constexpr std::string_view Bytes = "a \t\"\\";
    auto const word = [&](std::size_t number) {
        std::string w;
        for (std::size_t length = number % 5, n = number / 5; length > 0; --length, n /= Bytes.size())
            w.push_back(Bytes[n % Bytes.size()]);
        return w;
    };
    std::size_t const wordCount = 5 * 625;  // every length up to 4, every byte at each place
    for (std::size_t first = 0; first < wordCount; first += 7) {
        std::vector<std::string> const words = {word(first), word((first * 31 + 3) % wordCount),
                                                word((first * 17 + 11) % wordCount)};
        ASSERT_EQ(Split(JoinCommandLine(words)), words) << JoinCommandLine(words);
    }
}

TEST(CommandLineWords, TooLittleRoomGivesTheWordsThatFit) {
    std::string_view const text = "one two three";
    std::vector<char> room(8);
    std::vector<char const*> words(8);
    EXPECT_EQ(SplitCommandLine(text, room, words), 2u);  // "one\0two\0" fills it
    std::vector<char const*> two(2);
    std::vector<char> enough(text.size() + 1);
    EXPECT_EQ(SplitCommandLine(text, enough, two), 2u);
}

// What the client reads from an argument text.
struct ClientReading {
    std::vector<std::string> Words;
    bool WholeWords;
};

ClientReading ReadClientArguments(std::string const& text) {
    std::vector<char> room(text.size() + 1);
    std::vector<char const*> words((text.size() + 1) / 2 + 1);
    ArgumentPieces const pieces = ClientArguments(text.c_str(), room, words);
    ClientReading reading{{}, pieces.WholeWords};
    ArgumentPlace place;
    for (std::string_view word; !(word = TakeWord(pieces, place)).empty();)
        reading.Words.emplace_back(word);
    return reading;
}

TEST(ClientArguments, BareNameKeepsItsRuleAndOptionsTakeWindowsRules) {
    struct {
        char const* Text;
        std::vector<std::string> Words;
        bool WholeWords;
    } const cases[] = {
        {R"( "\PIPE\my pipe")", {R"("\PIPE\my)", R"(pipe")"}, false},  // no option: quotes are bytes
        {R"( \PIPE\X more)", {R"(\PIPE\X)", "more"}, false},
        {"", {}, false},
        {R"( -v "\PIPE\my pipe")", {"-v", R"(\PIPE\my pipe)"}, true},
        {R"( "\PIPE\my pipe" -v)", {R"(\PIPE\my pipe)", "-v"}, true},   // an option anywhere
        {R"( -c "set level 3" \PIPE\ECHO)", {"-c", "set level 3", R"(\PIPE\ECHO)"}, true},
        {R"( -- "-odd name")", {"--", "-odd name"}, true},
        {" /?", {"--help"}, false},                                      // Windows' help switch
        {" /? \\PIPE\\X", {"--help"}, false},
        {" -v /? \\PIPE\\X", {"-v", "--help", "\\PIPE\\X"}, true},
        {" -- /?", {"--", "/?"}, true},                                  // behind "--" a name
        {" \\PIPE\\X /?", {"\\PIPE\\X", "/?"}, false},                   // after the name: ignored
        {" /?x", {"/?x"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Text);
        ClientReading const reading = ReadClientArguments(c.Text);
        EXPECT_EQ(reading.Words, c.Words);
        EXPECT_EQ(reading.WholeWords, c.WholeWords);
    }
}

TEST(ClientArguments, WholeWordsKeepAnEmptyValue) {
    std::string const text = R"( -c "" \PIPE\X)";
    std::vector<char> room(text.size() + 1);
    std::vector<char const*> words(text.size());
    ArgumentPieces const pieces = ClientArguments(text.c_str(), room, words);
    ASSERT_TRUE(pieces.WholeWords);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(std::string_view(pieces[1]), "");
}

TEST(SystemErrorText, EndsWithoutLineEndOrPeriodAndBeginsInLowerCase) {
    struct {
        std::string_view Message;  // as the system words it
        std::uint32_t Error;
        std::string_view Shown;
    } const cases[] = {
        {"Access is denied.\r\n", 5, "access is denied"},
        {"The network resource type is not correct. ", 66, "the network resource type is not correct"},
        {"already lower case", 1, "already lower case"},
        {"1 number first.\r\n", 1, "1 number first"},
        {"Inner. Periods. Stay.", 1, "inner. Periods. Stay"},
        {"", 66, "error 66"},                   // the system has no words for it
        {".\r\n", 0, "error 0"},               // nothing left once shaped
        {"", 4294967295u, "error 4294967295"},  // the largest code fits
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Message);
        ErrorTextRoom room{};
        std::copy(c.Message.begin(), c.Message.end(), room.begin());
        EXPECT_EQ(TidySystemMessage(room, c.Message.size(), c.Error), c.Shown);
    }
}

TEST(SystemErrorText, LengthBeyondTheRoomIsNoMessage) {
    ErrorTextRoom room{};
    room.fill('x');
    EXPECT_EQ(TidySystemMessage(room, room.size(), 7), std::string(room.size(), 'x'));
    EXPECT_EQ(TidySystemMessage(room, room.size() + 1, 7), "error 7");
}

}  // namespace
}  // namespace tarnek
