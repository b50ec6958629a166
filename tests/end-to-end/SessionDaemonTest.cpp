// tarnek -s against real daemons that keep their connection, started here
// as the test's user on sockets in a temporary directory: QEMU's QMP
// (greets, and refuses every command until qmp_capabilities was sent on the
// same connection), haproxy's stats socket in prompt mode (a level set on
// the connection holds for its later commands), and clamd's IDSESSION (its
// replies numbered by the session). Each dialogue is repeated, so that a
// race between a reply and the connection's end would show.

#include "tests/support/ChildProcess.h"
#include "tests/support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnek::test {
namespace {

constexpr int Tries = 10;

Outcome Client(std::vector<std::string> const& arguments) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH};
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
    return RunChild(options);
}

TEST(SessionDaemon, QmpGreetsAndAnswersOnlyAfterItsCapabilitiesOnTheSameConnection) {
    TempDirectory dir;
    std::string const socket = dir.File("qmp.sock");
    ServiceProcess qemu({"/usr/bin/qemu-system-x86_64", "-machine", "none", "-nodefaults", "-display", "none", "-qmp",
                         "unix:" + socket + ",server=on,wait=off"},
                        socket);
    ASSERT_TRUE(qemu.Ready());
    for (int i = 0; i < Tries; ++i) {
        Outcome const run = Client({"-s", "--greeting", "--reply-end", "lf", "-e", "lf", "-m", "64K", "--raw", "-c",
                                    R"({"execute":"query-status"})", "-c", R"({"execute":"qmp_capabilities"})",
                                    "-c", R"({"execute":"query-status"})", socket});
        ASSERT_EQ(run.ExitCode, 0) << run.Errors;
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = run.Output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(run.Output.substr(start, end - start));
        ASSERT_EQ(lines.size(), 4u) << run.Output;
        EXPECT_TRUE(lines[0].starts_with(R"({"QMP": {"version": )")) << lines[0];
        EXPECT_NE(lines[1].find(R"("class": "CommandNotFound")"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "{\"return\": {}}\r");
        EXPECT_TRUE(lines[3].starts_with(R"({"return": {"status": )")) << lines[3];
    }
}

TEST(SessionDaemon, HaproxyPromptModeKeepsTheConnectionsLevelForItsLaterCommands) {
    TempDirectory dir;
    std::string const socket = dir.File("haproxy.sock");
    WriteWholeFile(dir.File("haproxy.cfg"), "global\n    stats socket " + socket + " level admin\n");
    ServiceProcess haproxy({"/usr/sbin/haproxy", "-db", "-f", dir.File("haproxy.cfg")}, socket);
    ASSERT_TRUE(haproxy.Ready());
    // "experimental-mode on" holds for the connection it was sent on.
    for (int i = 0; i < Tries; ++i) {
        Outcome const run = Client({"-s", "--reply-end", "\\n> ", "-e", "lf", "--raw", "-c", "prompt", "-c",
                                    "experimental-mode on", "-c", "set var proc.tarnek str(kept)", "-c",
                                    "get var proc.tarnek", socket});
        ASSERT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(run.Output, "\n> \n> \n> proc.tarnek: type=str value=<kept>\n> ") << run.Output;
    }
    // One connection per command: the level is gone by the next one.
    Outcome const apart = Client({"-e", "lf", "-m", "4K", "--raw", "-c", "experimental-mode on", "-c",
                                  "set var proc.other str(lost)", socket});
    EXPECT_NE(apart.Output.find("experimental mode"), std::string::npos) << apart.Output;
}

TEST(SessionDaemon, ClamdIdSessionNumbersItsRepliesOnOneConnection) {
    TempDirectory dir;
    ::mkdir(dir.File("db").c_str(), 0700);
    // clamd starts only with a virus database: one signature of our own,
    // the hex of the text the sample file holds.
    WriteWholeFile(dir.File("db/tarnek.ndb"), "Tarnek.Test.Signature:0:*:7461726e656b2d746573742d7369676e6174757265\n");
    WriteWholeFile(dir.File("sample"), "a tarnek-test-signature inside\n");
    std::string const socket = dir.File("clamd.sock");
    WriteWholeFile(dir.File("clamd.conf"), "Foreground yes\nLocalSocket " + socket + "\nDatabaseDirectory " +
                                               dir.File("db") + "\nTemporaryDirectory " + dir.Path() +
                                               "\nPidFile " + dir.File("clamd.pid") + "\n");
    ServiceProcess clamd({"/usr/sbin/clamd", "-c", dir.File("clamd.conf")}, socket);
    ASSERT_TRUE(clamd.Ready());
    for (int i = 0; i < Tries; ++i) {
        // IDSESSION itself has no reply: it goes out with the first command.
        Outcome const run = Client({"-s", "-e", "lf", "--reply-end", "lf", "--raw", "-c", "nIDSESSION\nnPING",
                                    "-c", "nSCAN " + dir.File("sample"), "-c", "nPING", socket});
        ASSERT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(run.Output, "1: PONG\n2: " + dir.File("sample") + ": Tarnek.Test.Signature.UNOFFICIAL FOUND\n3: PONG\n");
    }
}

}  // namespace
}  // namespace tarnek::test
