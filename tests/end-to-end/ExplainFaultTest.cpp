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

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

// Runs the real client as a child process and compares its whole standard error with one expected
// line. The table-driven test starts a fault server in the state its case names, feeds the client
// a single "quit", and builds the expected line from the pipe name, the reason and the result
// number. The second test starts no server: it fills a temporary directory with entries that have
// no listener behind them and runs the client twice on each, as a session and with -c, against the
// same line.
struct FaultReasonCase {
    char const* Name;
    Listening Listen;
    Behaviour Treat;
    // Extra arguments, placed between --explain and the pipe name. Only ReplyNeverComes has them.
    std::vector<std::string> Options;
    std::string Reason;
    // The number shown in parentheses at the end of the line, not the exit code of the client.
    int Result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type; otherwise a failure prints the raw bytes of the struct.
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
    options.Arguments.insert(options.Arguments.end(), c.Options.begin(), c.Options.end());
    options.Arguments.push_back(name);
    options.Input = InputKind::Bytes;
    options.InputBytes = "quit\r\n";
    Outcome const run = RunChild(options);

    EXPECT_FALSE(run.TimedOut);
    // A failed exchange does not fail the session, so the code is 0 here, while the one-shot -c
    // run below ends with 3.
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), Visible(Answered(BrokenPipe)));
    // The comparison is exact, so a second line would fail too. QueueFull, for example, expects
    // the name, then "the server is busy (its queue stayed full) (result 231)".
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
                        "the reply is longer than 255 bytes; -m SIZE (--max-reply) accepts a longer one, up to 1024M",
                        234},
        FaultReasonCase{"ReplyNeverComes", Listening::Accepting, Behaviour::Hold, {"-t", "0.2"}, "no reply in time",
                        121}),
    [](auto const& p) { return std::string(p.param.Name); });


// What stands at a path instead of a listening socket is named, for -c and
// for --explain in a session alike.
TEST(ExplainedPath, NamesWhatStandsThereInsteadOfASocket) {
    TempDirectory dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    WriteWholeFile(dir.File("file"), "text");
    ASSERT_EQ(::mkdir(dir.File("directory").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("fifo", dir.File("link-to-fifo").c_str()), 0);
    {
        // A socket file whose server is gone.
        UniqueFd stale(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string const path = dir.File("stale");
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    }
    constexpr std::string_view NoSuchPipe = "no such pipe (nothing listens at that address)";
    for (auto const& [entry, reason] : std::vector<std::pair<std::string, std::string_view>>{
             {"fifo", "is a FIFO (a named pipe of the file system), not a socket; TARNEK talks to sockets"},
             {"link-to-fifo", "is a FIFO (a named pipe of the file system), not a socket; TARNEK talks to sockets"},
             {"file", "is a regular file, not a socket; TARNEK talks to sockets"},
             {"directory", "is a directory, not a socket; TARNEK talks to sockets"},
             {"stale", "no such pipe: a socket file is there, but nothing listens on it (stale, left by a server "
                       "that is gone?)"},
             {"missing", NoSuchPipe}}) {
        std::string const path = dir.File(entry);
        std::string const line = "tarnek: " + path + ": " + std::string(reason) + " (result 2)\n";
        ChildOptions session;
        session.Arguments = {TARNEK_CLIENT_PATH, "--explain", path};
        session.Input = InputKind::Bytes;
        session.InputBytes = "quit\r\n";
        Outcome const explained = RunChild(session);
        EXPECT_EQ(Visible(explained.Output), Visible(Answered(BrokenPipe))) << entry;
        EXPECT_EQ(Visible(explained.Errors), Visible(line)) << entry;

        ChildOptions oneShot;
        oneShot.Arguments = {TARNEK_CLIENT_PATH, "-c", "status", path};
        Outcome const failed = RunChild(oneShot);
        EXPECT_EQ(failed.ExitCode, 3) << entry;
        EXPECT_EQ(Visible(failed.Errors), Visible(line)) << entry;
    }
    // Nothing was written into the FIFO or the file.
    EXPECT_EQ(ReadWholeFile(dir.File("file")), "text");
}

}  // namespace
}  // namespace tarnek::test
