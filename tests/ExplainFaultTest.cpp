// --explain against a deliberately bad server: each way an exchange can
// fail is named in words on standard error, and standard output is the
// same as without the option.

#include "tests/support/ChildProcess.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnek::test {
namespace {

// Runs the client with --explain once for each row of a table and compares its exit code, standard
// output and standard error with what is expected. A row pairs how the server listens and treats a
// connection with the words and result number the client must report. Those two values reach only
// the standard error check; the expected exit code and standard output are the same for all rows.
struct FaultReasonCase {
    char const* Name;
    Listening Listen;
    Behaviour Treat;
    std::vector<std::string> Options;
    std::string Reason;
    int Result;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages; without it,
// the struct would be shown as raw bytes.
void PrintTo(FaultReasonCase const& c, std::ostream* os) {
    *os << c.Name;
}

class ExplainedFault : public ::testing::TestWithParam<FaultReasonCase> {};

TEST_P(ExplainedFault, NamesTheReasonOnStandardError) {
    FaultReasonCase const& c = GetParam();
    std::string const name = AbstractName("explained-fault");
    FaultServer server({.PipeName = name, .Initially = c.Listen, .Rotation = {c.Treat}});
    ASSERT_TRUE(server.Ready());

    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "--explain"};
    // The row's options go in before the name, so the name stays the last argument, also after "-t
    // 0.2".
    options.Arguments.insert(options.Arguments.end(), c.Options.begin(), c.Options.end());
    options.Arguments.push_back(name);
    options.Input = InputKind::Bytes;
    options.InputBytes = "quit\r\n";
    Outcome const run = RunChild(options);

    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), Visible(Answered(BrokenPipe)));
    // The whole text is compared, so an extra line fails too. For Reply256 it ends in "the reply
    // is longer than 255 bytes (result 234)".
    EXPECT_EQ(Visible(run.Errors),
              Visible("tarnek: " + name + ": " + c.Reason + " (result " + std::to_string(c.Result) + ")\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ExplainedFault,
    ::testing::Values(
        FaultReasonCase{"QueueFull", Listening::QueueFull, Behaviour::Echo, {},
                        "the server is busy (its queue stayed full)", 231},
        FaultReasonCase{"BoundButNotListening", Listening::BoundNotListening, Behaviour::Echo, {},
                        "no such pipe (nothing listens at that address)", 2},
        FaultReasonCase{"ResetWithTheRequestUnread", Listening::Accepting, Behaviour::ResetUnread, {},
                        "the server closed the connection without a reply", 109},
        FaultReasonCase{"Reply256", Listening::Accepting, Behaviour::Reply256, {},
                        "the reply is longer than 255 bytes", 234},
        FaultReasonCase{"ReplyNeverComes", Listening::Accepting, Behaviour::Hold, {"-t", "0.2"}, "no reply in time",
                        121}),
    [](auto const& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace tarnek::test
