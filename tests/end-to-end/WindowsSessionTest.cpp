// tarnek -s on Windows (under Wine): the message-mode pipe is opened once,
// and every command goes over it as one message, answered by one message;
// the test program counts the requests it saw on the connection.

#include "tests/support/ChildProcess.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnek::test {
namespace {

// The test program's session mode on the pipe `name`, started and ready.
class SessionPipe {
public:
    explicit SessionPipe(std::string const& name, std::string const& mode = "session") {
        ChildOptions options;
        options.Arguments = WindowsCommandLine("\"" + TestProgramPath() + "\" " + mode + " \\\\." + name);
        server_ = std::make_unique<ChildProcess>(options);
        ready_ = server_->Running() && server_->ReadOutputUntil("\n") == "serving\n";
    }
    bool Ready() const { return ready_; }
    Outcome Wait() { return server_->Wait(); }

private:
    std::unique_ptr<ChildProcess> server_;
    bool ready_ = false;
};

Outcome RunWindowsClient(std::vector<std::string> const& arguments, std::string const& input) {
    ChildOptions options;
    options.Arguments = ClientCommand(arguments);
    options.Input = InputKind::Bytes;
    options.InputBytes = input;
    return RunChild(options);
}

TEST(WindowsSession, EveryCommandGoesOverTheOnePipeOpening) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    struct Case {
        std::vector<std::string> Arguments;
        std::string Input;
        std::string Output;
    };
    for (Case const& c : std::vector<Case>{
             {{"-s", "-c", "a", "-c", "b", "-c", "c"}, "", "1:a\r\n2:b\r\n3:c\r\n"},
             {{"--session", "-t", "5"}, "one\r\ntwo\r\nquit\r\n", AnsweredAll({"1:one", "2:two", "3:quit"})},
         }) {
        std::string const name = AbstractName("session");
        SessionPipe server(name);
        ASSERT_TRUE(server.Ready());
        std::vector<std::string> arguments = c.Arguments;
        arguments.push_back(name);
        Outcome const run = RunWindowsClient(arguments, c.Input);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(Visible(run.Output), Visible(c.Output));
        Outcome const served = server.Wait();
        EXPECT_EQ(served.Output, "serving\nserved 3\n");
    }
}

// A byte-mode pipe frames nothing of its own: with a framing option each
// reply ends where the frame says; without one the session is refused
// before anything is sent.
TEST(WindowsSession, ByteModePipeHoldsASessionWithAFramingOption) {
    TARNEK_SKIP_UNLESS_WINDOWS();
    std::string const name = AbstractName("byte-session");
    {
        SessionPipe server(name, "bytesession");
        ASSERT_TRUE(server.Ready());
        Outcome const run = RunWindowsClient(
            {"-s", "-e", "lf", "--reply-end", "lf", "--raw", "-t", "5", "-c", "a", "-c", "b", "-c", "c", name}, "");
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(Visible(run.Output), Visible("1:a\n2:b\n3:c\n"));
        EXPECT_EQ(server.Wait().Output, "serving\nserved 3\n");
    }
    SessionPipe server(name, "bytesession");
    ASSERT_TRUE(server.Ready());
    Outcome const refused = RunWindowsClient({"-s", "-e", "lf", "-c", "a", name}, "");
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Output, "");
    EXPECT_NE(refused.Errors.find("--session over a byte-mode pipe needs --reply-end"), std::string::npos)
        << refused.Errors;
    EXPECT_EQ(server.Wait().Output, "serving\nserved 0\n");
}

}  // namespace
}  // namespace tarnek::test
