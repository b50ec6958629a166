// The client's option parsing, over argument pieces as the start-up hands
// them over, and the history file's name for a pipe.

#include "client/ClientOptions.h"
#include "platform/posix/HistoryFile.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnek {
namespace {

// One command line and the run it must give. The fields after Action have defaults that mean "not
// given", so a row spells out just what its options change.
struct ParseCase {
    char const* Name;
    std::vector<char const*> Pieces;
    ClientAction Action;
    std::string PipeName = {};
    // What the options set, as "explain status lf no-edit no-history".
    std::string Flags = {};
    std::uint32_t TimeoutMilliseconds = 0;
    std::string ServerUser = {};
    // How many -c options are given, an empty command included.
    std::size_t Commands = 0;
};

// Turns the flags into one string, so that a row states all of them at once and a flag set by
// mistake shows up as well. The order is the one of the calls below, not that of the command line:
// "--status -v" also gives "explain status".
std::string FlagsOf(ClientOptions const& o) {
    std::string flags;
    auto add = [&](bool set, char const* name) {
        if (!set)
            return;
        // The blank goes in only between two names, so no flags at all give an empty string, the
        // default of a row.
        if (!flags.empty())
            flags += ' ';
        flags += name;
    };
    add(o.Explain, "explain");
    add(o.Status, "status");
    add(o.LineFeedEndsLine, "lf");
    add(o.NoEdit, "no-edit");
    add(o.NoHistory, "no-history");
    add(o.Quiet, "quiet");
    return flags;
}

// Where a value comes from depends on where its option ends. An option that ends its piece takes
// the whole next piece: "--server-user", "a b" gives the user "a b". If a blank follows it in the
// same piece, it takes the next word: "--server-user ", "a b" gives the user "a" and leaves "b" as
// the name. In a bundle, the first letter that needs a value takes the rest of the word, so
// "-vt.25" is -v with 250 ms, while "-t1v" is refused for the timeout "1v".
std::vector<ParseCase> const ParseCases = {
    {"NameAlone", {"\\PIPE\\X"}, ClientAction::Session, "\\PIPE\\X"},
    {"NoPieces", {}, ClientAction::MissingName},
    {"OnlySeparators", {" \t", ""}, ClientAction::MissingName},
    {"NameAfterSeparatorPieces", {"", " ", "\\PIPE\\X"}, ClientAction::Session, "\\PIPE\\X"},
    {"FirstWordOfTheRestIsTheName", {"-v", " a b", "c"}, ClientAction::Session, "a", "explain"},
    {"EveryFlag", {"-v", "--status", "--lf", "--no-edit", "--no-history", "n"}, ClientAction::Session, "n",
     "explain status lf no-edit no-history"},
    {"LongExplain", {"--explain", "n"}, ClientAction::Session, "n", "explain"},
    {"Quiet", {"--quiet", "n"}, ClientAction::Session, "n", "quiet"},
    {"OptionsAfterTheNameCount", {"n", "-v", "--status"}, ClientAction::Session, "n", "explain status"},
    {"OtherWordsAfterTheNameAreIgnored", {"n", "more", "-v", "words"}, ClientAction::Session, "n", "explain"},
    {"CommandAfterTheName", {"n", "-c", "status"}, ClientAction::OneShot, "n", "", 0, "", 1},
    {"ValueAfterTheNameIsTheWholeNextPiece", {"n", "--server-user", "a b"}, ClientAction::Session, "n", "", 0,
     "a b"},
    {"NothingBehindDoubleDashIsAnOption", {"n", "--", "-v", "-c", "x"}, ClientAction::Session, "n"},
    {"NameBehindDoubleDashThenNoOptions", {"--", "-n", "-v"}, ClientAction::Session, "-n"},
    {"OneTextWithOptionsAfterTheName", {"\\PIPE\\X more -v -c status -t 2"}, ClientAction::OneShot, "\\PIPE\\X",
     "explain", 2000, "", 1},
    {"UnknownAfterTheName", {"n", "--bogus"}, ClientAction::BadCommandLine},
    {"MissingValueAfterTheName", {"n", "-t"}, ClientAction::BadCommandLine},
    {"HelpAfterTheName", {"n", "--help"}, ClientAction::Help},
    {"VersionAfterTheName", {"n", "x", "--version"}, ClientAction::Version},
    {"DoubleDashEndsOptions", {"-v", "--", "-name"}, ClientAction::Session, "-name", "explain"},
    {"DoubleDashAlone", {"--"}, ClientAction::MissingName},
    {"OptionsAreWordsWithinAPiece", {" -v \\PIPE\\X"}, ClientAction::Session, "\\PIPE\\X", "explain"},
    {"WholeTextInOnePieceAsOnWindows", {"-v -c status -t 1.5 --status \\PIPE\\X more"}, ClientAction::OneShot,
     "\\PIPE\\X", "explain status", 1500, "", 1},
    {"ValueIsTheNextWordInTheSamePiece", {"--server-user daemon", "n"}, ClientAction::Session, "n", "", 0,
     "daemon"},
    {"ValueIsTheWholeNextPiece", {"--server-user", "a b", "n"}, ClientAction::Session, "n", "", 0, "a b"},
    {"ValueIsTheNextWordAfterABlank", {"--server-user ", "a b", "n"}, ClientAction::Session, "b", "", 0, "a"},
    {"ShortTimeout", {"-t", "1.5", "n"}, ClientAction::Session, "n", "", 1500},
    {"LongTimeoutAttached", {"--reply-timeout=0.001", "n"}, ClientAction::Session, "n", "", 1},
    {"LongTimeoutSeparate", {"--reply-timeout", "86400", "n"}, ClientAction::Session, "n", "", 86400000},
    {"LastTimeoutWins", {"-t", "1", "-t", "2", "n"}, ClientAction::Session, "n", "", 2000},
    {"ServerUser", {"--server-user", "daemon", "n"}, ClientAction::Session, "n", "", 0, "daemon"},
    {"ServerUserAttached", {"--server-user=0", "n"}, ClientAction::Session, "n", "", 0, "0"},
    {"ValueMayBeginWithADash", {"-c", "-v", "n"}, ClientAction::OneShot, "n", "", 0, "", 1},
    {"SeveralCommands", {"-c", "a", "-v", "-c", "", "n"}, ClientAction::OneShot, "n", "explain", 0, "", 2},
    {"CommandOf255Bytes", {"-c", "x", "n"}, ClientAction::OneShot, "n", "", 0, "", 1},
    {"CommandsWithoutName", {"-c", "a"}, ClientAction::MissingName},
    {"Help", {"--help", "--bogus"}, ClientAction::Help},
    {"ShortHelpAfterOptions", {"-v", "-h"}, ClientAction::Help},
    {"Version", {"--version"}, ClientAction::Version},
    {"Unknown", {"--bogus", "--help"}, ClientAction::BadCommandLine},
    {"LoneDash", {"-"}, ClientAction::BadCommandLine},
    {"ShortFlagsBundle", {"-vh", "n"}, ClientAction::Help},
    {"BundledFlagThenCommandTakesTheNextPiece", {"-vc", "set a b", "n"}, ClientAction::OneShot, "n", "explain", 0,
     "", 1},
    {"BundledFlagThenCommandInOneText", {"-vc hi n"}, ClientAction::OneShot, "n", "explain", 0, "", 1},
    {"CommandAttached", {"-cstatus", "n"}, ClientAction::OneShot, "n", "", 0, "", 1},
    {"TimeoutAttached", {"-t2", "n"}, ClientAction::Session, "n", "", 2000},
    {"TimeoutAttachedAfterAFlag", {"-vt.25", "n"}, ClientAction::Session, "n", "explain", 250},
    {"AttachedValueEndsTheBundle", {"-t1v", "n"}, ClientAction::BadCommandLine},
    {"UnknownLetterInABundle", {"-vx", "n"}, ClientAction::BadCommandLine},
    {"LongOptionWithOneDashIsRefused", {"-list", "n"}, ClientAction::BadCommandLine},
    {"LongOptionWithOneDashIsNotBundled", {"-version", "n"}, ClientAction::BadCommandLine},
    {"BundleEndingInAValueOptionWithoutIt", {"-vt"}, ClientAction::BadCommandLine},
    {"TimeoutWithoutWholePart", {"-t", ".5", "n"}, ClientAction::Session, "n", "", 500},
    {"LongOptionPrefixIsUnknown", {"--stat", "n"}, ClientAction::BadCommandLine},
    {"FlagTakesNoAttachedValue", {"--status=1", "n"}, ClientAction::BadCommandLine},

    {"MissingValue", {"-t"}, ClientAction::BadCommandLine},
    {"TimeoutWithDecimalComma", {"-t", "1,5", "n"}, ClientAction::Session, "n", "", 1500},
    {"BadTimeout", {"-t", "1;5", "n"}, ClientAction::BadCommandLine},
    {"EmptyServerUser", {"--server-user", "", "n"}, ClientAction::BadCommandLine},
    {"List", {"--list"}, ClientAction::ListPipes},
    {"ListAllEitherOrder", {"--all", "-v", "--list"}, ClientAction::ListPipes},
    {"ListIgnoresAName", {"--list", "n"}, ClientAction::ListPipes},
    {"AllWithoutList", {"--all", "n"}, ClientAction::BadCommandLine},
    {"ListAfterTheName", {"n", "--list"}, ClientAction::ListPipes},
};

// GoogleTest finds this overload through the namespace of ParseCase, so both must stay in the same
// one. Without it, a failure would print the raw bytes of the row.
void PrintTo(ParseCase const& c, std::ostream* os) {
    *os << c.Name;
}

class ClientOptionParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ClientOptionParsing, YieldsTheRunAsked) {
    ParseCase const& c = GetParam();
    ClientOptions const o = ParseClientOptions(ArgumentPieces(c.Pieces));
    EXPECT_EQ(o.Action, c.Action);
    // For the other actions the rest of the row isn't filled in: "HelpAfterTheName" gives the name
    // "n" and "CommandsWithoutName" a command, yet both rows keep the defaults, so comparing
    // further would mean nothing.
    if (c.Action != ClientAction::Session && c.Action != ClientAction::OneShot)
        return;
    EXPECT_EQ(o.PipeName, c.PipeName);
    EXPECT_EQ(FlagsOf(o), c.Flags);
    EXPECT_EQ(o.ReplyTimeoutMilliseconds, c.TimeoutMilliseconds);
    EXPECT_EQ(o.ServerUser, c.ServerUser);
    EXPECT_EQ(o.CommandCount, c.Commands);
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Pieces, ClientOptionParsing, ::testing::ValuesIn(ParseCases),
                         [](auto const& named) { return std::string(named.param.Name); });

// Both command lines give the action ListPipes, so the table above can't tell them apart; the
// difference is in ListAll alone.
TEST(ClientOptions, AllChoosesTheWholeList) {
    std::vector<char const*> const all = {"--list", "--all"};
    std::vector<char const*> const pipes = {"--list"};
    EXPECT_TRUE(ParseClientOptions(ArgumentPieces(all)).ListAll);
    EXPECT_FALSE(ParseClientOptions(ArgumentPieces(pipes)).ListAll);
}

TEST(ClientOptions, CommandsComeBackInTheOrderGiven) {
    std::string const longest(255, 'l');
    // The walk must step over "-t" together with its value, pass on the empty command, and stop at
    // "--". The second "-c" after that is no longer an option but the first plain word, and so the
    // name.
    std::vector<char const*> const pieces = {"-c", "first", "-t", "2", "-c", "", "--", "-c", "name"};
    std::vector<std::string> seen;
    // The callback gets a view, which is copied into a string here so that the comparison doesn't
    // depend on how long the view stays valid.
    ForEachCommandOption(ArgumentPieces(pieces), [&](std::string_view command) { seen.emplace_back(command); });
    EXPECT_EQ(seen, (std::vector<std::string>{"first", ""}));
    EXPECT_EQ(ParseClientOptions(ArgumentPieces(pieces)).PipeName, "-c");
}

TEST(ClientOptions, CommandsOnBothSidesOfTheNameComeInOrderUpToDoubleDash) {
    // The name "n" and the ignored "word" don't end the options, so "b c" is still found behind
    // them; "--" does, so "d" is not a command.
    std::vector<char const*> const pieces = {"-c", "a", "n", "word", "-c", "b c", "--", "-c", "d"};
    std::vector<std::string> seen;
    ForEachCommandOption(ArgumentPieces(pieces), [&](std::string_view command) { seen.emplace_back(command); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b c"}));
    ClientOptions const o = ParseClientOptions(ArgumentPieces(pieces));
    EXPECT_EQ(o.PipeName, "n");
    // The parser's count has to match what ForEachCommandOption delivers, as the two go over the
    // same pieces separately.
    EXPECT_EQ(o.CommandCount, 2u);
}

TEST(ClientOptions, WholeWordsKeepTheirBlanksInValuesAndNames) {
    std::vector<char const*> const words = {"-c", "set level 3", "-c", "", "\\PIPE\\my pipe", "-t", "2,5",
                                            "--", "-c", "x"};
    ArgumentPieces pieces(words);
    // Set before either function sees the pieces, since it decides how both cut them. Each piece
    // is now one word: the blank in "my pipe" stays in the name, where otherwise "\PIPE\my" would
    // be the name and "pipe" an ignored word.
    pieces.WholeWords = true;
    std::vector<std::string> seen;
    ForEachCommandOption(pieces, [&](std::string_view command) { seen.emplace_back(command); });
    // The empty piece is a value like any other here, so it counts as a command and isn't skipped;
    // the "x" after "--" is not one.
    EXPECT_EQ(seen, (std::vector<std::string>{"set level 3", ""}));
    ClientOptions const o = ParseClientOptions(pieces);
    EXPECT_EQ(o.Action, ClientAction::OneShot);
    EXPECT_EQ(o.PipeName, "\\PIPE\\my pipe");
    EXPECT_EQ(o.ReplyTimeoutMilliseconds, 2500u);

    // An option at the very end has no piece to take. That is refused, unlike the empty piece
    // above, which is a value.
    std::vector<char const*> const valueMissing = {"\\PIPE\\X", "-c"};
    ArgumentPieces missing(valueMissing);
    missing.WholeWords = true;
    EXPECT_EQ(ParseClientOptions(missing).Action, ClientAction::BadCommandLine);
}

TEST(ClientOptions, CommandsInOneTextAreItsWords) {
    // Within one piece the words are split at blanks only, and quotes are ordinary bytes, so
    // 'quit' keeps its quotes and a command can't hold a blank this way.
    std::vector<char const*> const pieces = {"-c status -c 'quit' \\PIPE\\X"};
    std::vector<std::string> seen;
    ForEachCommandOption(ArgumentPieces(pieces), [&](std::string_view command) { seen.emplace_back(command); });
    EXPECT_EQ(seen, (std::vector<std::string>{"status", "'quit'"}));
    EXPECT_EQ(ParseClientOptions(ArgumentPieces(pieces)).PipeName, "\\PIPE\\X");
}

TEST(ClientOptions, CommandLongerThan255BytesIsRefusedAt256) {
    // The two lengths lie on either side of the limit: 255 bytes is the longest command accepted,
    // 256 the shortest refused.
    std::string const longest(255, 'l');
    std::string const tooLong(256, 'l');
    std::vector<char const*> fits = {"-c", longest.c_str(), "n"};
    std::vector<char const*> refused = {"-c", tooLong.c_str(), "n"};
    EXPECT_EQ(ParseClientOptions(ArgumentPieces(fits)).Action, ClientAction::OneShot);
    ClientOptions const o = ParseClientOptions(ArgumentPieces(refused));
    EXPECT_EQ(o.Action, ClientAction::BadCommandLine);
    // The refusal carries no subject, so a caller must look at HasSubject before it uses Subject.
    EXPECT_FALSE(o.HasSubject);
}

// A name that is too long is not a bad command line but counts as no name at all, unlike a command
// of the same length.
TEST(ClientOptions, NameOf256BytesIsMissingAsWithoutOptions) {
    std::string const name(256, 'n');
    std::vector<char const*> const pieces = {"-v", name.c_str()};
    EXPECT_EQ(ParseClientOptions(ArgumentPieces(pieces)).Action, ClientAction::MissingName);
}

TEST(ClientOptions, RefusalNamesTheOffendingPiece) {
    std::vector<char const*> const unknown = {"-v", "--nope", "n"};
    ClientOptions const o = ParseClientOptions(ArgumentPieces(unknown));
    EXPECT_TRUE(o.HasSubject);
    // The subject is the word that caused the refusal, not the first option on the line; "-v"
    // before it was accepted.
    EXPECT_EQ(o.Subject, "--nope");
    std::vector<char const*> const missing = {"--server-user"};
    // When the value is missing there is no further piece to name, so the option itself is the
    // subject.
    EXPECT_EQ(ParseClientOptions(ArgumentPieces(missing)).Subject, "--server-user");
}

TEST(ClientOptions, RefusalInABundleNamesTheWordOrTheOptionWithoutItsValue) {
    std::vector<char const*> const unknown = {"-vx", "n"};
    // An unknown letter is reported with its whole word, because the word may have been meant as
    // something other than a bundle.
    EXPECT_EQ(ParseClientOptions(ArgumentPieces(unknown)).Subject, "-vx");
    std::vector<char const*> const missing = {"-vm"};
    ClientOptions const o = ParseClientOptions(ArgumentPieces(missing));
    EXPECT_EQ(o.Problem, "a value must follow");
    // Here -v was read and -m found nothing after it. The subject is "-m", which stands nowhere in
    // the pieces as such: it names the one letter that lacks its value, not the word "-vm".
    EXPECT_EQ(o.Subject, "-m");
}

TEST(ClientOptions, AttachedValuesReachTheirOptions) {
    // Each value is the rest of its word: "-m1K" gives 1 * 1024 = 1024, "-eLF" gives "LF", and
    // "-vcfirst" sets -v and then takes "first" as a command.
    std::vector<char const*> const pieces = {"-m1K", "-eLF", "-vcfirst", "-c", "second", "n"};
    ClientOptions const o = ParseClientOptions(ArgumentPieces(pieces));
    EXPECT_EQ(o.Action, ClientAction::OneShot);
    EXPECT_EQ(o.MaxReply, 1024u);
    EXPECT_EQ(o.RequestEnd, "LF");
    EXPECT_TRUE(o.Explain);
    std::vector<std::string> seen;
    ForEachCommandOption(ArgumentPieces(pieces), [&](std::string_view command) { seen.emplace_back(command); });
    // An attached command and one in a piece of its own come out alike and in order.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

// A command line without a usable name, and what the parser must say became of it. LastCommand
// stays empty when no -c was given.
struct MissingNameCase {
    char const* Name;
    std::vector<char const*> Pieces;
    ClientOptions::NameProblem Problem;
    std::string LastCommand = {};
};

void PrintTo(MissingNameCase const& c, std::ostream* os) {
    *os << c.Name;
}

class MissingNameProblem : public ::testing::TestWithParam<MissingNameCase> {};

// Both the problem and the last command are compared in every row, so a row without -c also proves
// that no command is reported.
TEST_P(MissingNameProblem, TellsWhatBecameOfTheName) {
    ClientOptions const o = ParseClientOptions(ArgumentPieces(GetParam().Pieces));
    EXPECT_EQ(o.Action, ClientAction::MissingName);
    EXPECT_EQ(o.MissingNameProblem, GetParam().Problem);
    EXPECT_EQ(o.LastCommand, GetParam().LastCommand);
}

// The rows keep the pointer from c_str() until the tests run, long after they are built, so the
// string must live as long as the program.
std::string const LongName(256, 'n');

// The parser tells a forgotten name from one that an option took. In "-c /tmp/dump.sock" the path
// became the command, so it comes back as LastCommand; with "-c a -vc b" it is "b", the later one.
// A name of 256 bytes gives TooLong only after an option: alone on the line it gives None, as if
// nothing had been typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingNameProblem,
    ::testing::Values(
        MissingNameCase{"NothingAtAll", {}, ClientOptions::NameProblem::None},
        MissingNameCase{"DoubleDashAlone", {"--"}, ClientOptions::NameProblem::None},
        MissingNameCase{"CommandTookTheName", {"-c", "/tmp/dump.sock"}, ClientOptions::NameProblem::NoneAfterOptions,
                        "/tmp/dump.sock"},
        MissingNameCase{"LastCommandIsTheOneNamed", {"-c", "a", "-vc", "b"},
                        ClientOptions::NameProblem::NoneAfterOptions, "b"},
        MissingNameCase{"FlagsAlone", {"-v", "--status"}, ClientOptions::NameProblem::NoneAfterOptions},
        MissingNameCase{"NameTooLongAlone", {LongName.c_str()}, ClientOptions::NameProblem::None},
        MissingNameCase{"NameTooLongAfterOptions", {"-v", LongName.c_str()}, ClientOptions::NameProblem::TooLong}),
    [](auto const& named) { return std::string(named.param.Name); });

// Zero can stand for a refusal because a timeout of zero is itself refused, so no accepted text
// gives it.
struct TimeoutCase {
    char const* Name;
    char const* Text;
    std::uint32_t Milliseconds;  // 0: refused
};

void PrintTo(TimeoutCase const& c, std::ostream* os) {
    *os << c.Name;
}

class ReplyTimeoutText : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ReplyTimeoutText, IsReadAsMilliseconds) {
    // The text is added to the message because the two numbers alone don't show which spelling
    // failed.
    EXPECT_EQ(ParseTimeoutMilliseconds(GetParam().Text), GetParam().Milliseconds) << GetParam().Text;
}

// A text is digits with at most one point or comma and up to three decimals, so every accepted
// value is a whole number of milliseconds: "2.25" is 2 * 1000 + 250 = 2250. Either side of the
// mark may be empty, but not both. The upper limit is one day, 86400 * 1000 = 86400000, and one
// millisecond more is refused. The number of twenty digits must be refused too and not wrap round
// to a small value that would pass.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReplyTimeoutText,
    ::testing::Values(TimeoutCase{"WholeSecond", "1", 1000}, TimeoutCase{"OneMillisecond", "0.001", 1},
                      TimeoutCase{"OneDecimal", "0.5", 500}, TimeoutCase{"TwoDecimals", "2.25", 2250},
                      TimeoutCase{"LeadingZeros", "007", 7000}, TimeoutCase{"OneDay", "86400", 86400000},
                      TimeoutCase{"OneDayWithDecimals", "86400.000", 86400000},
                      TimeoutCase{"OneDayAndAMillisecond", "86400.001", 0}, TimeoutCase{"OverADay", "86401", 0},
                      TimeoutCase{"OverAnyInteger", "99999999999999999999", 0}, TimeoutCase{"Zero", "0", 0},
                      TimeoutCase{"ZeroWithDecimals", "0.000", 0}, TimeoutCase{"FourDecimals", "0.0001", 0},
                      TimeoutCase{"Empty", "", 0}, TimeoutCase{"NoWholePart", ".5", 500},
                      TimeoutCase{"NoDecimals", "5.", 5000}, TimeoutCase{"PointAlone", ".", 0},
                      TimeoutCase{"NoWholePartFourDecimals", ".0001", 0}, TimeoutCase{"Exponent", "1e3", 0},
                      TimeoutCase{"PlusSign", "+1", 0}, TimeoutCase{"MinusSign", "-1", 0},
                      TimeoutCase{"LeadingBlank", " 1", 0}, TimeoutCase{"TrailingBlank", "1 ", 0},
                      TimeoutCase{"TwoPoints", "1.2.3", 0}, TimeoutCase{"DecimalComma", "2,5", 2500},
                      TimeoutCase{"DecimalCommaThreeDecimals", "0,001", 1},
                      TimeoutCase{"CommaWithoutDecimals", "5,", 5000},
                      TimeoutCase{"CommaWithoutWholePart", ",5", 500}, TimeoutCase{"CommaAlone", ",", 0}, TimeoutCase{"PointAndComma", "1.2,3", 0}),
    [](auto const& named) { return std::string(named.param.Name); });

// A pipe name and the exact file name it must give. Another result for the same pipe would leave
// an existing history file unread.
struct HistoryNameCase {
    char const* Name;
    std::string PipeName;
    std::string FileName;
};

void PrintTo(HistoryNameCase const& c, std::ostream* os) {
    *os << c.Name;
}

class HistoryFileNaming : public ::testing::TestWithParam<HistoryNameCase> {};

TEST_P(HistoryFileNaming, IsOneSafeFileNamePerPipe) {
    std::array<char, HistoryFileNameSize> name{};
    // The length leaves out the closing zero byte, so the array needs room for one byte more than
    // the name; the last check reads that byte.
    std::size_t const length = HistoryFileName(GetParam().PipeName, name.data());
    EXPECT_EQ(std::string(name.data(), length), GetParam().FileName);
    EXPECT_EQ(name[length], '\0');
}

// A byte that can't stand as it is becomes '%' and two hex digits: the backslash is 0x5C, so
// "\pipe\Echo", first put in capitals, gives "%5CPIPE%5CECHO". A path keeps its case, since file
// names that differ in case are different files. Only a leading dot is encoded, which is enough to
// keep ".." from naming the parent directory. The long name keeps 180 bytes, then '~' and 16 hex
// digits, 197 in all.
INSTANTIATE_TEST_SUITE_P(
    Names, HistoryFileNaming,
    ::testing::Values(
        HistoryNameCase{"LocalNameInCapitals", "\\pipe\\Echo", "%5CPIPE%5CECHO"},
        HistoryNameCase{"PathKeepsItsCase", "/run/App.sock", "%2Frun%2FApp.sock"},
        HistoryNameCase{"LeadingDotIsEncoded", "..", "%2E."},
        HistoryNameCase{"ControlAndHighBytes", "a\x01\xff-_", "a%01%FF-_"},
        HistoryNameCase{"LongNameIsCutAndHashed", std::string(250, 'a'),
                        std::string(180, 'a') + "~" + "924785600B73A84F"}),
    [](auto const& named) { return std::string(named.param.Name); });

TEST(HistoryFileNaming, LongNamesThatDifferLateGetDifferentFiles) {
    std::array<char, HistoryFileNameSize> first{};
    std::array<char, HistoryFileNameSize> second{};
    // Both names begin with the same 250 letters and differ in the last byte, far behind the cut
    // at 180. The kept parts are therefore equal, and only the digits after '~' can tell the files
    // apart, so they must depend on the whole name.
    std::size_t const a = HistoryFileName(std::string(250, 'a') + "1", first.data());
    std::size_t const b = HistoryFileName(std::string(250, 'a') + "2", second.data());
    // The bound holds for names of any length tried here, and leaves space below the 255 bytes
    // that common Linux file systems allow for a file name.
    EXPECT_LE(a, 200u);
    EXPECT_NE(std::string(first.data(), a), std::string(second.data(), b));
}

}  // namespace
}  // namespace tarnek
