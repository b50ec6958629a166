// Framed replies: the client against real services that keep their
// connection (ssh-agent's length-prefixed answers, memcached's and redis'
// lines), each started here on a socket in a temporary directory, and
// against a server of the test's own that holds its connection after the
// reply, drops it when it reads the end of the request, or stays silent;
// and the options' bad values, which send nothing.

#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::string_literals;

// Racy cases are tried this often: a race lost one time in a few shows.
constexpr int Tries = 200;

// What the server of the test's own does once a request came.
enum class After : unsigned char {
    Hold,           // sends the reply and keeps the connection until the client closes it
    Close,          // sends the reply and closes
    DropAtEnd,      // as a service that takes the end of its input for a goodbye:
                    // closes without a word when the end follows the request, else as Hold
};

// A server on a socket file that answers each connection's first request
// with `reply`, as `after` says; on a thread of the test until dropped.
class HoldingServer {
public:
    HoldingServer(std::string path, int type, std::string reply, After after)
        : path_(std::move(path)), reply_(std::move(reply)), after_(after), stream_(type == SOCK_STREAM) {
        listener_.Reset(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(path_.begin(), path_.end(), address.sun_path);
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
            ::listen(listener_.Get(), 8) != 0) {
            ADD_FAILURE() << "cannot serve " << path_;
            return;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    HoldingServer(HoldingServer const&) = delete;
    HoldingServer& operator=(HoldingServer const&) = delete;
    ~HoldingServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::unlink(path_.c_str());
    }

    int Connections() const { return connections_; }
    // Connections whose request was followed by the end of the client's
    // writing side before the reply went out.
    int EndsBeforeReply() const { return endsBeforeReply_; }

private:
    // Whether the connection's end of input comes within `milliseconds`.
    static bool EndComes(int fd, int milliseconds) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) <= 0)
            return false;
        char byte = 0;
        return Call([&] { return ::recv(fd, &byte, 1, MSG_PEEK); }).Value == 0;
    }

    void Serve() {
        while (!stop_) {
            pollfd ready{listener_.Get(), POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.IsOpen())
                continue;
            ++connections_;
            int const fd = connection.Get();
            std::string piece(4096, '\0');
            pollfd request{fd, POLLIN, 0};
            if (::poll(&request, 1, 5000) <= 0 || Call([&] { return ::recv(fd, piece.data(), piece.size(), 0); }).Value <= 0)
                continue;
            // A service that reads on finds the end at once when the client
            // ended its writing side with the request.
            if (stream_ && EndComes(fd, 20)) {
                ++endsBeforeReply_;
                if (after_ == After::DropAtEnd)
                    continue;
            }
            if (stream_)
                (void)SendAll(fd, reply_);
            else
                (void)Call([&] { return ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL); });
            if (after_ == After::Close)
                continue;
            // Held until the client has closed both its sides (a client
            // that ends only its writing side still waits for more).
            pollfd held{fd, POLLIN, 0};
            while (!stop_ && ::poll(&held, 1, 50) >= 0 && (held.revents & POLLHUP) == 0) {
                if ((held.revents & POLLIN) != 0 &&
                    Call([&] { return ::recv(fd, piece.data(), piece.size(), 0); }).Value <= 0)
                    held.events = 0;
            }
        }
    }

    std::string path_;
    std::string reply_;
    After after_;
    bool stream_;
    UniqueFd listener_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> connections_ = 0;
    std::atomic<int> endsBeforeReply_ = 0;
    std::thread thread_;
};

struct FrameCase {
    std::string_view Name;
    std::vector<std::string> Options;
    std::string Reply;  // what the server sends, then holds its connection
    std::string Output;
};

void PrintTo(FrameCase const& c, std::ostream* os) {
    *os << c.Name;
}

class Framing : public ::testing::TestWithParam<FrameCase> {
protected:
    TempDirectory dir_;
};

// A server that never closes: only the frame ends the exchange, at its last
// byte; -t 10 turns a missed end into a failure instead of a hang.
TEST_P(Framing, EndsTheReplyWhereItsFrameSaysOverAHeldConnection) {
    FrameCase const& c = GetParam();
    std::string const socket = dir_.File("held.sock");
    HoldingServer server(socket, SOCK_STREAM, c.Reply, After::Hold);
    std::vector<std::string> arguments{"-t", "10", "--raw"};
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    arguments.insert(arguments.end(), {"-c", "hello", socket});
    Outcome const run = RunClientOnce(arguments);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, c.Output);
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(server.EndsBeforeReply(), 0) << "the writing side stays open";
}

INSTANTIATE_TEST_SUITE_P(
    FramedReplies, Framing,
    ::testing::Values(
        FrameCase{"EndLf", {"--reply-end", "lf"}, "one\ntwo\n", "one\n"},
        FrameCase{"EndEscapes", {"--reply-end", "\\r\\n.\\r\\n"}, "a\r\n.b\r\n.\r\nc", "a\r\n.b\r\n.\r\n"},
        FrameCase{"EndBlank", {"--reply-end", "blank"}, "k: v\r\n\r\nbody", "k: v\r\n\r\n"},
        FrameCase{"EndBlankLf", {"--reply-end", "BLANK"}, "k: v\nl: w\n\nbody", "k: v\nl: w\n\n"},
        FrameCase{"UntilPattern", {"--reply-until", "^[0-9]{4} "}, "0001-a\n1000-b\n0000 ok\r\nnext", "0001-a\n1000-b\n0000 ok\r\n"},
        FrameCase{"UntilAlternatives", {"--reply-until", "^(END|STORED)$"}, "VALUE\r\nEND\r\nEND\r\n", "VALUE\r\nEND\r\n"},
        FrameCase{"LengthBe32", {"--reply-length", "be32"}, "\0\0\0\x03" "abcXYZ"s, "\0\0\0\x03" "abc"s},
        FrameCase{"LengthLe32", {"--reply-length", "le32"}, "\x02\0\0\0" "abcXYZ"s, "\x02\0\0\0" "ab"s},
        FrameCase{"LengthBe16", {"--reply-length", "be16"}, "\0\x04" "abcdXYZ"s, "\0\x04" "abcd"s},
        FrameCase{"IdleAlone", {"--reply-idle", "200"}, "all of it\n", "all of it\n"},
        FrameCase{"IdleBesideAnEnd", {"--reply-idle", "200", "--reply-end", "lf"}, "no line end", "no line end"}),
    [](auto const& test) { return std::string(test.param.Name); });

class FramedReplies : public ::testing::Test {
protected:
    TempDirectory dir_;
};

// The race of services that drop a connection whose end they read: the
// test's server drops it every time it reads the end right behind the
// request. Unframed the client ends its writing side and loses every
// reply; framed it keeps it open and gets every one.
TEST_F(FramedReplies, WritingSideStaysOpenSoNoReplyIsLostToItsEnd) {
    std::string const socket = dir_.File("drop.sock");
    HoldingServer server(socket, SOCK_STREAM, "+OK\r\n", After::DropAtEnd);
    Outcome const unframed = RunClientOnce({"--raw", "-c", "PING", socket});
    EXPECT_EQ(unframed.ExitCode, 3) << "the server dropped it";
    EXPECT_EQ(server.EndsBeforeReply(), 1);
    for (int i = 0; i < Tries; ++i) {
        Outcome const run = RunClientOnce({"--raw", "--reply-end", "crlf", "-c", "PING", socket});
        ASSERT_EQ(run.Output, "+OK\r\n") << "try " << i << ": " << run.Errors;
        ASSERT_EQ(run.ExitCode, 0);
    }
    EXPECT_EQ(server.EndsBeforeReply(), 1);
}

TEST_F(FramedReplies, AServerThatClosesFirstStillEndsTheReply) {
    std::string const socket = dir_.File("close.sock");
    HoldingServer server(socket, SOCK_STREAM, "no line end", After::Close);
    Outcome const run = RunClientOnce({"--reply-end", "lf", "-t", "10", "-c", "x", socket});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "no line end\n");
}

TEST_F(FramedReplies, AStreamReplyThatWasOnlyACloseIsTold) {
    std::string const socket = dir_.File("silent.sock");
    HoldingServer server(socket, SOCK_STREAM, "", After::Close);
    Outcome const run = RunClientOnce({"-v", "--reply-end", "lf", "-e", "lf", "-c", "x", socket});
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "\n");
    EXPECT_NE(run.Errors.find(": the server closed the connection without a reply"), std::string::npos) << run.Errors;
}

// Over a packet socket each reply is one message: a frame changes nothing.
TEST_F(FramedReplies, PacketRepliesAreFramedAlready) {
    std::string const socket = dir_.File("packet.sock");
    HoldingServer server(socket, SOCK_SEQPACKET, "no end\0here"s, After::Hold);
    for (std::vector<std::string> const& frame : std::vector<std::vector<std::string>>{
             {"--reply-end", "lf"}, {"--reply-length", "be32"}, {"--reply-until", "^x$"}}) {
        std::vector<std::string> arguments = frame;
        arguments.insert(arguments.end(), {"-t", "10", "--raw", "-c", "x", socket});
        Outcome const run = RunClientOnce(arguments);
        EXPECT_EQ(run.ExitCode, 0) << frame[0] << ": " << run.Errors;
        EXPECT_EQ(run.Output, "no end\0here"s) << frame[0];
    }
}

// -t ends an exchange whose reply never completes; what came is written
// first, and --explain says how much, where the options keep it.
TEST_F(FramedReplies, TimeoutKeepsWhatCame) {
    std::string const socket = dir_.File("slow.sock");
    HoldingServer server(socket, SOCK_STREAM, "twelve bytes", After::Hold);
    constexpr std::string_view Unframed =
        "12 bytes came, and the server did not close its end, which ends a reply here; they are written";
    struct Case {
        std::vector<std::string> Options;
        std::string Output;
        std::string_view Told;
    };
    for (Case const& c : std::vector<Case>{
             {{"--raw", "--reply-end", "lf"}, "twelve bytes",
              "the reply did not end in time: 12 bytes came, and the end the --reply options name did not come; "
              "they are written (result 121)"},
             // "tw" reads as a length of 0x7477 bytes, of which 10 came.
             {{"--reply-length", "be16"}, "twelve bytes\n",
              "12 bytes came, and the end the --reply options name did not come; they are written"},
             {{"--raw", "-e", "lf"}, "twelve bytes", Unframed},
             {{"-m", "1K", "-e", "lf"}, "twelve bytes\n", Unframed}}) {
        std::vector<std::string> arguments = c.Options;
        arguments.insert(arguments.end(), {"-v", "-t", "0.3", "-c", "x", socket});
        Outcome const run = RunClientOnce(arguments);
        EXPECT_EQ(run.ExitCode, 3) << c.Options[0];
        EXPECT_EQ(run.Output, c.Output) << c.Options[0];
        EXPECT_NE(run.Errors.find(c.Told), std::string::npos) << run.Errors;
    }
    // Without those options a reply cut short stays unwritten, as it always was.
    Outcome const plain = RunClientOnce({"-v", "-t", "0.3", "-c", "x", socket});
    EXPECT_EQ(plain.ExitCode, 3);
    EXPECT_EQ(plain.Output, "");
    EXPECT_TRUE(plain.Errors.ends_with(": no reply in time (result 121)\n")) << plain.Errors;
}

// In the dialogue the bytes that came stand on their own line before
// "Broken pipe".
TEST_F(FramedReplies, TimeoutKeepsWhatCameInTheDialogue) {
    std::string const socket = dir_.File("slow.sock");
    HoldingServer server(socket, SOCK_STREAM, "twelve bytes", After::Hold);
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "--reply-end", "lf", "-t", "0.3", socket};
    options.Input = InputKind::Bytes;
    options.InputBytes = "x\r";
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.Output, "Enter command : twelve bytes\r\nBroken pipe\r\nEnter command : ");
}

struct BadCase {
    std::string_view Name;
    std::vector<std::string> Options;
    std::string FirstLine;
};

void PrintTo(BadCase const& c, std::ostream* os) {
    *os << c.Name;
}

class BadFraming : public FramedReplies, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadFraming, IsRefusedWithOneLineAndNothingSent) {
    BadCase const& c = GetParam();
    std::string const socket = dir_.File("never.sock");
    HoldingServer server(socket, SOCK_STREAM, "x\n", After::Close);
    std::vector<std::string> arguments = c.Options;
    arguments.insert(arguments.end(), {"-c", "x", socket});
    Outcome const run = RunClientOnce(arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "tarnek: " + c.FirstLine + "\nUse TARNEK <pipe_name>\nTry 'tarnek --help' for more information.\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FramedReplies, BadFraming,
    ::testing::Values(
        BadCase{"EmptyPattern", {"--reply-until", ""}, "the reply pattern is an extended regular expression, not ''"},
        BadCase{"InvalidPattern", {"--reply-until", "(("},
                "the reply pattern is not an extended regular expression (Unmatched ( or \\(): '(('"},
        BadCase{"IdleZero", {"--reply-idle", "0"}, "the reply idle time is milliseconds from 1 to 86400000, not '0'"},
        BadCase{"IdleNotANumber", {"--reply-idle", "1.5"},
                "the reply idle time is milliseconds from 1 to 86400000, not '1.5'"},
        BadCase{"UnknownLength", {"--reply-length", "be64"}, "the reply length is be32, le32 or be16, not 'be64'"},
        BadCase{"EmptyEnd", {"--reply-end", ""},
                "the reply end is blank, lf, crlf, nul or bytes with \\n \\r \\t \\0 \\\\ \\xHH, not ''"},
        BadCase{"TwoFrames", {"--reply-end", "lf", "--reply-length", "be32"},
                "a reply ends in one way: --reply-end, --reply-until or --reply-length, not two"}),
    [](auto const& test) { return std::string(test.param.Name); });

class Daemons : public FramedReplies {};

// ssh-agent keeps its connection and answers in binary, a 4-byte length
// first: the request of its identities (length 1, type 11) comes back whole
// every time, a list of none (type 12, count 0).
TEST_F(Daemons, SshAgentLengthPrefixedRepliesComeWholeEveryTime) {
    std::string const socket = dir_.File("agent.sock");
    ServiceProcess agent({"/usr/bin/ssh-agent", "-D", "-a", socket}, socket);
    ASSERT_TRUE(agent.Ready());
    for (int i = 0; i < Tries; ++i) {
        Outcome const run =
            RunClientOnce({"-t", "10", "-e", "\\0\\0\\0\\x01\\x0b", "--reply-length", "be32", "--raw", "-c", "", socket});
        ASSERT_EQ(run.Output, "\0\0\0\x05\x0c\0\0\0\0"s) << "try " << i << ": " << run.Errors;
        ASSERT_EQ(run.ExitCode, 0);
    }
}

// memcached keeps the connection open after each reply; only the last
// line tells where one ends.
TEST_F(Daemons, MemcachedRepliesEndAtTheirLastLine) {
    std::string const socket = dir_.File("memcached.sock");
    std::vector<std::string> command{"/usr/bin/memcached", "-s", socket};
    if (::geteuid() == 0)
        command.insert(command.end(), {"-u", "root"});
    ServiceProcess memcached(command, socket);
    ASSERT_TRUE(memcached.Ready());
    std::vector<std::string> const framed{"-t", "10", "-e", "crlf", "--reply-until", "^(END|STORED|VERSION )", "--raw"};
    auto run = [&](std::vector<std::string> commands) {
        std::vector<std::string> arguments = framed;
        for (std::string const& one : commands)
            arguments.insert(arguments.end(), {"-c", one});
        arguments.push_back(socket);
        return RunClientOnce(arguments);
    };
    Outcome const stored = run({"set tarnek 0 0 5\r\nhello", "get tarnek"});
    EXPECT_EQ(stored.ExitCode, 0) << stored.Errors;
    EXPECT_EQ(stored.Output, "STORED\r\nVALUE tarnek 0 5\r\nhello\r\nEND\r\n");
    for (int i = 0; i < Tries / 4; ++i) {
        Outcome const got = run({"get tarnek", "version"});
        ASSERT_TRUE(got.Output.starts_with("VALUE tarnek 0 5\r\nhello\r\nEND\r\nVERSION 1.")) << got.Output;
        ASSERT_EQ(got.ExitCode, 0);
    }
    std::vector<std::string> stats = framed;
    stats.insert(stats.end(), {"-m", "1M", "--reply-until", "^END$", "-c", "stats", socket});
    Outcome const all = RunClientOnce(stats);
    EXPECT_TRUE(all.Output.starts_with("STAT pid ")) << all.Output;
    EXPECT_TRUE(all.Output.ends_with("\r\nEND\r\n"));
}

TEST_F(Daemons, RedisOneLineRepliesAndIdle) {
    std::string const socket = dir_.File("redis.sock");
    ServiceProcess redis({"/usr/bin/redis-server", "--unixsocket", socket, "--port", "0", "--save", "", "--appendonly",
                          "no", "--dir", dir_.Path()},
                         socket);
    ASSERT_TRUE(redis.Ready());
    for (int i = 0; i < Tries / 4; ++i) {
        Outcome const run = RunClientOnce({"-t", "10", "-e", "crlf", "--reply-end", "crlf", "--raw", "-c", "PING", "-c",
                                       "SET tarnek-key framed", socket});
        ASSERT_EQ(run.Output, "+PONG\r\n+OK\r\n") << run.Errors;
        ASSERT_EQ(run.ExitCode, 0);
    }
    // A reply of many lines, ended by the quiet after it.
    Outcome const info = RunClientOnce({"-t", "10", "-e", "crlf", "--reply-idle", "300", "-m", "1M", "--raw", "-c",
                                    "INFO server", socket});
    EXPECT_EQ(info.ExitCode, 0) << info.Errors;
    EXPECT_TRUE(info.Output.starts_with("$")) << info.Output;
    EXPECT_NE(info.Output.find("# Server\r\nredis_version:"), std::string::npos);
    EXPECT_TRUE(info.Output.ends_with("\r\n"));
}

}  // namespace
}  // namespace tarnek::test
