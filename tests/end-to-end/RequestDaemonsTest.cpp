// Daemons nobody here wrote, started by the test as the test's own user on
// sockets in a temporary directory: php-fpm, spoken to in FastCGI from a
// file of binary records, its reply compared with what socat gets for the
// same bytes; and uwsgi's stats socket, which sends its JSON as soon as a
// client connects and closes without reading a byte.

#include "tests/support/ChildProcess.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/RequestPattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

// What socat gets for the bytes of `file` from the service on `socket`: it
// sends them, ends its writing side, and reads until the service closes.
std::string SocatReply(std::string const& socket, std::string const& file) {
    ChildOptions options;
    options.Arguments = {"/usr/bin/socat", "-t", "10", "-", "UNIX-CONNECT:" + socket};
    options.Input = InputKind::Bytes;
    options.InputBytes = ReadWholeFile(file);
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 0) << "socat: " << run.Errors;
    return run.Output;
}

// ---------------------------------------------------------------------------
// FastCGI: records of an 8-byte header (version 1, type, request id 1, the
// content's length, no padding) and their content.

constexpr std::uint8_t BeginRequest = 1;
constexpr std::uint8_t Params = 4;
constexpr std::uint8_t Stdin = 5;

std::string Record(std::uint8_t type, std::string const& content) {
    std::string record = {1, static_cast<char>(type), 0, 1, static_cast<char>(content.size() >> 8),
                          static_cast<char>(content.size() & 0xff), 0, 0};
    return record + content;
}

// A name-value pair of PARAMS, each length in one byte below 128, else four.
std::string Pair(std::string const& name, std::string const& value) {
    auto const length = [](std::string const& text) {
        if (text.size() < 128)
            return std::string(1, static_cast<char>(text.size()));
        auto const n = static_cast<std::uint32_t>(text.size());
        return std::string{static_cast<char>(0x80 | n >> 24), static_cast<char>(n >> 16 & 0xff),
                           static_cast<char>(n >> 8 & 0xff), static_cast<char>(n & 0xff)};
    };
    return length(name) + length(value) + name + value;
}

// A POST of `body` to the script `script`, the connection not to be kept.
std::string FastCgiPost(std::string const& script, std::string const& body) {
    std::string const params = Pair("SCRIPT_FILENAME", script) + Pair("REQUEST_METHOD", "POST") +
                               Pair("CONTENT_TYPE", "application/octet-stream") +
                               Pair("CONTENT_LENGTH", std::to_string(body.size()));
    return Record(BeginRequest, std::string{0, 1, 0, 0, 0, 0, 0, 0}) + Record(Params, params) + Record(Params, "") +
           Record(Stdin, body) + Record(Stdin, "");
}

// php-fpm of Debian: /usr/sbin/php-fpmX.Y.
std::string PhpFpm() {
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/usr/sbin", error))
        if (entry.path().filename().string().starts_with("php-fpm"))
            return entry.path().string();
    return "/usr/sbin/php-fpm";
}

class RequestDaemons : public ::testing::Test {
protected:
    TempDirectory dir_;
};

TEST_F(RequestDaemons, PhpFpmAnswersAFastCgiRequestFromAFileAsItAnswersSocat) {
    std::string const socket = dir_.File("php.sock");
    WriteWholeFile(dir_.File("fpm.conf"), "[global]\n"
                                          "error_log = " + dir_.File("fpm.log") + "\n"
                                          "daemonize = no\n"
                                          "pid = " + dir_.File("fpm.pid") + "\n"
                                          "[test]\n"
                                          "listen = " + socket + "\n"
                                          "pm = static\n"
                                          "pm.max_children = 1\n");
    // The script tells the length of the body it got, and its first and
    // last bytes, NULs and all.
    std::string const script = dir_.File("echo.php");
    WriteWholeFile(script, "<?php $b = file_get_contents('php://input');\n"
                           "echo strlen($b), ' ', bin2hex(substr($b, 0, 8)), ' ', bin2hex(substr($b, -8)), \"\\n\";\n");
    // -R: allowed to run as root, when the test does; -n: no php.ini.
    ServiceProcess fpm({PhpFpm(), "-R", "-n", "-y", dir_.File("fpm.conf"), "-p", dir_.Path()}, socket,
                       ServiceProcess::Readiness::Connects, SIGQUIT);
    ASSERT_TRUE(fpm.Ready());

    // A body of 2000 bytes with NULs: no line, and no -e, could carry it.
    std::string const body = RequestPattern(2000);
    std::string const request = dir_.File("request.bin");
    WriteWholeFile(request, FastCgiPost(script, body));

    Outcome const run = RunClientOnce({"-m", "64K", "--raw", "-f", request, socket});
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    auto const hex = [](std::string_view bytes) {
        std::string text;
        for (unsigned char const byte : bytes) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            text += digits;
        }
        return text;
    };
    std::string const echoed = "2000 " + hex(body.substr(0, 8)) + " " + hex(body.substr(body.size() - 8)) + "\n";
    EXPECT_NE(run.Output.find(echoed), std::string::npos) << Visible(run.Output);
    // The first record is the script's output (type 6), the last ends the
    // request (type 3): the reply came whole.
    ASSERT_GE(run.Output.size(), 16u);
    EXPECT_EQ(run.Output[1], 6);
    EXPECT_EQ(run.Output[run.Output.size() - 15], 3) << Visible(run.Output);
    EXPECT_EQ(Visible(run.Output), Visible(SocatReply(socket, request)));
    // And the same file, twice in one run.
    Outcome const twice = RunClientOnce({"-m", "64K", "--raw", "-f", request, "-f", request, socket});
    EXPECT_EQ(twice.ExitCode, 0) << twice.Errors;
    EXPECT_EQ(twice.Output, run.Output + run.Output);
}

// uwsgi's stats server writes its JSON and closes as soon as a client
// connects: its reply is heard whatever the request, and --explain says
// that the request went unread.
TEST_F(RequestDaemons, UwsgiStatsSocketSpeaksFirst) {
    std::string const stats = dir_.File("stats.sock");
    ServiceProcess uwsgi({"/usr/bin/uwsgi-core", "--master", "--processes", "1", "--socket", dir_.File("app.sock"), "--stats",
                          stats},
                         stats, ServiceProcess::Readiness::Connects, SIGINT);
    ASSERT_TRUE(uwsgi.Ready());
    std::string const large = dir_.File("large.bin");
    WriteWholeFile(large, RequestPattern(16 << 20));
    auto const whole = [](std::string const& reply) {
        return reply.starts_with("{") && reply.find("\"version\":") != std::string::npos &&
               reply.find_last_not_of("\n") != std::string::npos && reply[reply.find_last_not_of("\n")] == '}';
    };
    for (std::vector<std::string> const& request :
         {std::vector<std::string>{"-c", "stats"}, {"-f", large}, {"-c", ""}}) {
        Outcome const run = RunClientOnce({"-m", "1M", "--raw", request[0], request[1], stats});
        EXPECT_EQ(run.ExitCode, 0) << request[1] << ": " << run.Errors;
        EXPECT_EQ(run.Errors, "") << request[1];
        EXPECT_TRUE(whole(run.Output)) << request[1] << ": " << run.Output.substr(0, 200);
    }
    Outcome const explained = RunClientOnce({"--explain", "-m", "1M", "--raw", "-c", "stats", stats});
    EXPECT_EQ(explained.ExitCode, 0);
    EXPECT_TRUE(whole(explained.Output));
    EXPECT_EQ(explained.Errors, "tarnek: " + stats +
                                    ": the server did not read the request: it sent its reply and closed first (a "
                                    "server that speaks first)\n");
}

}  // namespace
}  // namespace tarnek::test
