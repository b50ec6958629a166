// The text rules of the Windows build, which need no Windows to test: where
// the argument text begins, how a pipe name becomes a Windows pipe name, and
// how the server quotes a program's arguments, how the system's error
// messages are shaped for the end of an error line.

#include "platform/windows/ErrorText.h"
#include "platform/windows/PipeName.h"
#include "platform/windows/ProgramName.h"
#include "server/windows/ArgumentQuoting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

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
