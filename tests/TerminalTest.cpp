// Interactive use of the real tarnek through a pseudo-terminal left in its
// default state: canonical input, echo, and output post-processing. Each
// test runs with the line editor and with the plain read (--no-edit): the
// screen must be the same byte for byte.

#include "tests/support/ChildProcess.h"
#include "tests/support/TerminalClient.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace tarnek::test {
namespace {

enum class Reading { Edited, Plain };

class Terminal : public ::testing::TestWithParam<Reading> {
protected:
    std::vector<std::string> Arguments() const {
        if (GetParam() == Reading::Plain)
            return {"--no-edit", name_};
        return {name_};
    }
    std::vector<std::string> Environment() const { return {"TERM=xterm", "XDG_STATE_HOME=" + dir_.File("state")}; }

    void SetUp() override {
        TARNEK_SKIP_UNLESS_LINUX("a pseudo-terminal is Linux's; a Windows console cannot be had under Wine");
        name_ = "\\PIPE\\" + UniqueName("terminal");
        received_ = dir_.File("received");
        // Each request is kept in a file (replacing the previous one), and
        // answered "ok".
        server_.emplace(std::vector<std::string>{name_, "--exec", "/bin/sh", "-c", R"(cat > "$1" && printf ok)",
                                                 "sh", received_});
        ASSERT_TRUE(server_->Ready());
    }

    TempDirectory dir_;
    std::string name_;
    std::string received_;
    std::optional<ServerProcess> server_;
};

TEST_P(Terminal, EnterEndsACommandWithoutALineEndInTheRequest) {
    TerminalClient client(Arguments(), Environment());
    ASSERT_TRUE(client.Started());

    // The prompt must be on the screen before anything is typed.
    EXPECT_EQ(Visible(client.ScreenUntil(Prompt)), Visible(Prompt));

    // The terminal's own echo shows the typed line, with Enter as CR LF.
    // The client writes CR LF after the reply; the terminal's output
    // processing (ONLCR) turns its LF into CR LF, hence "ok\r\r\n".
    client.Type("hello\r");
    std::string const afterHello = std::string(Prompt) + "hello\r\nok\r\r\n" + std::string(Prompt);
    EXPECT_EQ(Visible(client.ScreenUntil(afterHello)), Visible(afterHello));
    EXPECT_EQ(Visible(ReadWholeFile(received_)), "hello");

    client.Type("quit\r");
    std::string const whole = afterHello + "quit\r\nok\r\r\n";
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(client.Screen()), Visible(whole));
    EXPECT_EQ(Visible(ReadWholeFile(received_)), "quit");
}

TEST_P(Terminal, EmptyEnterSendsAnEmptyRequest) {
    TerminalClient client(Arguments(), Environment());
    ASSERT_TRUE(client.Started());
    WriteWholeFile(received_, "not yet replaced");

    EXPECT_EQ(Visible(client.ScreenUntil(Prompt)), Visible(Prompt));
    client.Type("\r");
    std::string const afterEmpty = std::string(Prompt) + "\r\nok\r\r\n" + std::string(Prompt);
    EXPECT_EQ(Visible(client.ScreenUntil(afterEmpty)), Visible(afterEmpty));
    EXPECT_EQ(Visible(ReadWholeFile(received_)), "");

    client.Type("quit\r");
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(client.Screen()), Visible(afterEmpty + "quit\r\nok\r\r\n"));
}

TEST_P(Terminal, EndOfFileKeyAtThePromptEndsWithoutSending) {
    TerminalClient client(Arguments(), Environment());
    ASSERT_TRUE(client.Started());

    EXPECT_EQ(Visible(client.ScreenUntil(Prompt)), Visible(Prompt));
    // Ctrl-D on an empty line is an end of input; the terminal does not
    // echo it.
    client.Type("\x04");
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(Visible(client.Screen()), Visible(Prompt));
    EXPECT_EQ(::access(received_.c_str(), F_OK), -1) << "a request was sent";
}

INSTANTIATE_TEST_SUITE_P(Reading, Terminal, ::testing::Values(Reading::Edited, Reading::Plain),
                         [](auto const& p) { return std::string(p.param == Reading::Edited ? "Edited" : "Plain"); });

}  // namespace
}  // namespace tarnek::test
