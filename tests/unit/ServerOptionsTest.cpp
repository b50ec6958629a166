/*
 * Runs the server's command line parser over tables of argument lists and checks which of four
 * outcomes each gives: serve, help, version or usage. Each table has a case type, a parameterized
 * suite and a PrintTo, and a case's name becomes part of its test's name. Accepted lines are
 * compared with a full set of expected options, refused ones with a piece of the error text. Help
 * and version are checked by outcome alone, because they win over mistakes elsewhere in the line.
 * No state is shared between cases, so a new rule is usually covered by one more row.
 */
#include "server/ServerOptions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnek {
namespace {

// Takes a vector so that a test can write the arguments in braces. They begin after the server's
// own name: an empty list is a command line with nothing typed behind it.
ParsedCommandLine Parse(std::vector<std::string_view> const& arguments) {
    return ParseServerOptions(arguments);
}

// Name has to be unique in its table and hold only letters and digits, as GoogleTest demands of
// test names. The arguments are views of string literals, which live as long as the program, so
// cases can be copied freely.
struct AcceptedCase {
    char const* Name;
    std::vector<std::string_view> Arguments;
    ServerOptions Expected;
};

// Failures name the case rather than dump its bytes.
void PrintTo(AcceptedCase const& c, std::ostream* out) { *out << c.Name; }

// Sets each option that IsAccepted compares, so an expectation does not lean on the defaults
// inside ServerOptions. The two flags are easily swapped: stream comes first, then anyUser.
ServerOptions Options(std::string name, bool stream, bool anyUser, unsigned timeout,
                      std::vector<std::string> program = {}, unsigned maxPerUser = DefaultMaxPerUser) {
    ServerOptions options;
    options.MaxPerUser = maxPerUser;
    options.PipeName = std::move(name);
    options.Stream = stream;
    options.AnyUser = anyUser;
    options.TimeoutSeconds = timeout;
    options.Program = std::move(program);
    return options;
}

// The default timeout is written out as 10 in each row that relies on it, so a changed default
// shows up here. The largest values, 86400 and 65536, have their refused neighbours 86401 and
// 65537 in RefusedCases. Behind --exec nothing is read as an option: the row with `--timeout 2`
// before it and `--timeout 0` behind it keeps 2 and passes the 0, which would otherwise be
// refused, to the program. Of two timeouts before --exec the later wins: 4, then 9, gives 9.
std::vector<AcceptedCase> const AcceptedCases = {
    {"NameAloneEchoesWithDefaults", {"\\PIPE\\ECHO"}, Options("\\PIPE\\ECHO", false, false, 10)},
    {"OptionsBeforeTheName", {"--stream", "--any-user", "--timeout", "3", "/tmp/s"},
     Options("/tmp/s", true, true, 3)},
    {"OptionsAfterTheName", {"/tmp/s", "--stream", "--timeout=7", "--any-user"}, Options("/tmp/s", true, true, 7)},
    {"OptionsOnBothSidesOfTheName", {"--any-user", "\\pipe\\x", "--timeout", "5"},
     Options("\\pipe\\x", false, true, 5)},
    {"ExecTakesTheRestOfTheLine", {"\\PIPE\\UP", "--exec", "tr", "a-z", "A-Z"},
     Options("\\PIPE\\UP", false, false, 10, {"tr", "a-z", "A-Z"})},
    {"OptionsAfterExecBelongToTheProgram",
     {"--timeout", "2", "p", "--exec", "prog", "--help", "--stream", "-h", "--timeout", "0", "extra"},
     Options("p", false, false, 2, {"prog", "--help", "--stream", "-h", "--timeout", "0", "extra"})},
    {"ExecWithProgramAlone", {"p", "--exec", "cat"}, Options("p", false, false, 10, {"cat"})},
    {"EmptyProgramArgumentIsKept", {"p", "--exec", "printf", ""}, Options("p", false, false, 10, {"printf", ""})},
    {"ShortestTimeout", {"p", "--timeout=1"}, Options("p", false, false, 1)},
    {"LongestTimeout", {"p", "--timeout", "86400"}, Options("p", false, false, 86400)},
    {"TimeoutWithLeadingZeros", {"p", "--timeout", "007"}, Options("p", false, false, 7)},
    {"LastTimeoutWins", {"--timeout", "4", "p", "--timeout=9"}, Options("p", false, false, 9)},
    {"MaxPerUserDefaultsTo32", {"p", "--any-user"}, Options("p", false, true, 10, {}, 32)},
    {"MaxPerUserTakesTheNextWord", {"--max-per-user", "4", "p"}, Options("p", false, false, 10, {}, 4)},
    {"MaxPerUserAfterEquals", {"p", "--max-per-user=1"}, Options("p", false, false, 10, {}, 1)},
    {"LargestMaxPerUser", {"p", "--max-per-user", "65536"}, Options("p", false, false, 10, {}, 65536)},
    {"RepeatedFlagsAreHarmless", {"--stream", "p", "--stream"}, Options("p", true, false, 10)},
    {"DoubleDashLetsTheNameBeginWithADash", {"--stream", "--", "-s"}, Options("-s", true, false, 10)},
    {"NameThatLooksLikeAnOptionAfterDoubleDash", {"--", "--help"}, Options("--help", false, false, 10)},
    {"ExecAfterDoubleDashAndName", {"--", "-s", "--exec", "cat", "--"}, Options("-s", false, false, 10, {"cat", "--"})},
    {"DoubleDashAfterTheName", {"p", "--"}, Options("p", false, false, 10)},
    {"DoubleDashAfterExecIsTheProgramsArgument", {"p", "--exec", "env", "--", "x"},
     Options("p", false, false, 10, {"env", "--", "x"})},
    // An empty name is a name; serving it is refused later, with exit code 1.
    {"EmptyNameIsLeftToTheListener", {""}, Options("", false, false, 10)},
    // A path is a file's name, which may hold any byte but / and NUL.
    {"PathWithAControlByte", {"/run/a\tb.sock"}, Options("/run/a\tb.sock", false, false, 10)},
};

// Each table needs a suite class of its own, since the tests and the instantiation are tied
// together by the class name.
class ServerCommandLine : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ServerCommandLine, IsAccepted) {
    AcceptedCase const& c = GetParam();
    ParsedCommandLine const parsed = Parse(c.Arguments);
    // Stops here on any other outcome and shows the parser's own complaint, which tells more than
    // a row of differing options would.
    ASSERT_EQ(parsed.Outcome, ParseOutcome::Serve) << parsed.Error;
    // Compared field by field, so a failure names the option that differs. An option added to
    // ServerOptions needs its own line here and a value in Options above.
    EXPECT_EQ(parsed.Options.PipeName, c.Expected.PipeName);
    EXPECT_EQ(parsed.Options.Stream, c.Expected.Stream);
    EXPECT_EQ(parsed.Options.AnyUser, c.Expected.AnyUser);
    EXPECT_EQ(parsed.Options.TimeoutSeconds, c.Expected.TimeoutSeconds);
    EXPECT_EQ(parsed.Options.Program, c.Expected.Program);
    EXPECT_EQ(parsed.Options.MaxPerUser, c.Expected.MaxPerUser);
    EXPECT_TRUE(parsed.Error.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, ServerCommandLine, ::testing::ValuesIn(AcceptedCases),
                         [](auto const& named) { return std::string(named.param.Name); });

struct HelpCase {
    char const* Name;
    std::vector<std::string_view> Arguments;
};

// Failures name the case rather than dump its bytes.
void PrintTo(HelpCase const& c, std::ostream* out) { *out << c.Name; }

// Help wins wherever it stands before --exec, also over --version given first. The parser
// therefore cannot stop at the first mistake: in `--bogus --help` the unknown option has to be
// held back until the rest has been read.
std::vector<HelpCase> const HelpCases = {
    {"LongOption", {"--help"}},
    {"ShortOption", {"-h"}},
    {"AfterTheName", {"\\PIPE\\X", "--help"}},
    {"BeforeExec", {"--help", "p", "--exec", "cat"}},
    // Someone unsure how to write the line gets help, not a complaint.
    {"DespiteAnUnknownOption", {"--bogus", "--help"}},
    {"DespiteTwoNames", {"a", "b", "-h"}},
    {"DespiteABadTimeout", {"--timeout", "0", "--help"}},
    {"WithVersion", {"--version", "--help"}},
};

class ServerHelpRequest : public ::testing::TestWithParam<HelpCase> {};

// Only the outcome is checked; what Options and Error hold after a request for help is left open.
TEST_P(ServerHelpRequest, AsksForHelp) {
    ParsedCommandLine const parsed = Parse(GetParam().Arguments);
    EXPECT_EQ(parsed.Outcome, ParseOutcome::Help);
}

INSTANTIATE_TEST_SUITE_P(Forms, ServerHelpRequest, ::testing::ValuesIn(HelpCases),
                         [](auto const& named) { return std::string(named.param.Name); });

TEST(ServerVersionRequest, IsAnsweredWhereverItStandsBeforeExec) {
    using Arguments = std::vector<std::string_view>;
    // The last list contains two mistakes, an unknown option and a second name, and version still
    // wins over both. The failure message uses front(), so no list here may be empty.
    for (Arguments const& arguments :
         {Arguments{"--version"}, Arguments{"p", "--version"}, Arguments{"--bogus", "--version", "a", "b"}})
        EXPECT_EQ(Parse(arguments).Outcome, ParseOutcome::Version) << arguments.front();
    // In neither of these lines is --version a request: behind --exec it is an argument of prog,
    // and behind a double dash it is the pipe's name.
    EXPECT_EQ(Parse({"p", "--exec", "prog", "--version"}).Outcome, ParseOutcome::Serve);
    EXPECT_EQ(Parse({"--", "--version"}).Outcome, ParseOutcome::Serve);
}

// ErrorMentions is a part of the message, not the whole, so rows can stay short and survive a
// change in the wording around it.
struct RefusedCase {
    char const* Name;
    std::vector<std::string_view> Arguments;
    std::string_view ErrorMentions;
};

// Failures name the case rather than dump its bytes.
void PrintTo(RefusedCase const& c, std::ostream* out) { *out << c.Name; }

std::vector<RefusedCase> const RefusedCases = {
    {"NoArguments", {}, "missing pipe name"},
    {"OptionsWithoutAName", {"--stream", "--any-user"}, "missing pipe name"},
    {"NameAfterExecIsTheProgramsArgument", {"--exec", "tr", "\\PIPE\\X"}, "missing pipe name"},
    {"UnknownLongOption", {"p", "--bogus"}, "unknown option '--bogus'"},
    {"UnknownShortOption", {"-x", "p"}, "unknown option '-x'"},
    {"FlagDoesNotTakeAValue", {"p", "--stream=yes"}, "unknown option '--stream=yes'"},
    {"ExecWithoutAProgram", {"p", "--exec"}, "a program must follow '--exec'"},
    {"TimeoutWithoutAValue", {"p", "--timeout"}, "a value must follow '--timeout'"},
    {"NoOptionBehindDoubleDash", {"--", "p", "--stream"}, "only one pipe name may be given, not also '--stream'"},
    {"DoubleDashWithoutAName", {"--any-user", "--"}, "missing pipe name"},
    {"TimeoutZero", {"p", "--timeout", "0"}, "not '0'"},
    {"TimeoutNegative", {"p", "--timeout", "-1"}, "not '-1'"},
    {"TimeoutWithSign", {"p", "--timeout=+5"}, "not '+5'"},
    {"TimeoutFraction", {"p", "--timeout", "1.5"}, "not '1.5'"},
    {"TimeoutWord", {"p", "--timeout", "ten"}, "not 'ten'"},
    {"TimeoutWithUnit", {"p", "--timeout", "5s"}, "not '5s'"},
    {"TimeoutAboveADay", {"p", "--timeout", "86401"}, "not '86401'"},
    {"TimeoutOverflowingAnyInteger", {"p", "--timeout", "99999999999999999999999"},
     "the timeout is whole seconds from 1 to 86400, not '99999999999999999999999'"},
    {"TimeoutEmptyAfterEquals", {"p", "--timeout="}, "not ''"},
    {"MaxPerUserWithoutAValue", {"p", "--max-per-user"}, "a value must follow '--max-per-user'"},
    {"MaxPerUserZero", {"p", "--max-per-user", "0"}, "from 1 to 65536, not '0'"},
    {"MaxPerUserAboveTheLargest", {"p", "--max-per-user=65537"}, "not '65537'"},
    {"MaxPerUserWord", {"p", "--max-per-user", "many"}, "not 'many'"},
    {"TwoNames", {"a", "b"}, "only one pipe name may be given, not also 'b'"},
    {"FirstMistakeIsReported", {"--bogus", "a", "b"}, "unknown option '--bogus'"},
    {"PipeNameWithEscape", {"\\PIPE\\A\x1b[31mB"},
     "the pipe name '\\PIPE\\A\\x1B[31mB' holds a control character, which no client could type"},
    {"PipeNameWithTab", {"--stream", "\\pipe\\A\tB"}, "'\\pipe\\A\\x09B' holds a control character"},
    {"PipeNameWithDelete", {"\\PIPE\\AB\x7f"}, "holds a control character"},
};

class ServerCommandLineMistake : public ::testing::TestWithParam<RefusedCase> {};

// The message must stay a single line, so it is searched for a line break as well as for the
// expected words.
TEST_P(ServerCommandLineMistake, IsRefusedWithOneLine) {
    RefusedCase const& c = GetParam();
    ParsedCommandLine const parsed = Parse(c.Arguments);
    ASSERT_EQ(parsed.Outcome, ParseOutcome::Usage);
    EXPECT_NE(parsed.Error.find(c.ErrorMentions), std::string::npos) << parsed.Error;
    EXPECT_EQ(parsed.Error.find('\n'), std::string::npos) << parsed.Error;
}

INSTANTIATE_TEST_SUITE_P(Forms, ServerCommandLineMistake, ::testing::ValuesIn(RefusedCases),
                         [](auto const& named) { return std::string(named.param.Name); });

// The literal 2 is deliberate: callers of the program see the number and not the constant, so
// changing it has to fail a test.
TEST(ServerUsageExitCode, DiffersFromFailingToServe) {
    // 1 means the pipe could not be served; a bad command line is told apart.
    EXPECT_EQ(UsageExitCode, 2);
}

}  // namespace
}  // namespace tarnek
