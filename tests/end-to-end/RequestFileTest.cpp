// Requests from files (-f), and servers that speak first: the client against
// servers of the tests' own on socket files, which keep every request they
// get byte for byte, and against servers that send their reply and close
// without reading the request.

#include "tests/support/ChildProcess.h"
#include "tests/support/RequestPattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

// What a server of ours does with each connection.
enum class Manner {
    Records,      // reads the whole request, keeps it, answers "got N"
    SpeaksFirst,  // sends its reply at once and closes, never reading
    ClosesAtOnce, // closes at once, never reading, never answering
};

constexpr std::string_view FirstWords = "{\"version\": \"test\", \"workers\": []}\n";

class TestServer {
public:
    TestServer(std::string path, int type, Manner manner) : path_(std::move(path)), type_(type), manner_(manner) {
        listener_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ADD_FAILURE() << "cannot serve " << path_;
            return;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    TestServer(TestServer const&) = delete;
    TestServer& operator=(TestServer const&) = delete;
    ~TestServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            int const connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            if (manner_ == Manner::SpeaksFirst)
                (void)::send(connection, FirstWords.data(), FirstWords.size(), MSG_NOSIGNAL);
            if (manner_ == Manner::Records)
                Answer(connection);
            ::close(connection);
        }
    }

    void Answer(int connection) {
        std::string request;
        if (type_ == SOCK_STREAM) {
            std::string piece(1 << 20, '\0');
            for (ssize_t got; (got = ::recv(connection, piece.data(), piece.size(), 0)) > 0;)
                request.append(piece.data(), static_cast<std::size_t>(got));
        } else {
            pollfd waiting{connection, POLLIN, 0};
            if (::poll(&waiting, 1, 5000) <= 0)
                return;
            char first = 0;
            ssize_t const size = ::recv(connection, &first, 1, MSG_PEEK | MSG_TRUNC);
            // Nothing, and the client gone: no message came. (An empty
            // message comes from a client that waits for its reply.)
            if (size < 0 || (size == 0 && (waiting.revents & POLLHUP) != 0))
                return;
            request.resize(static_cast<std::size_t>(size));
            if (::recv(connection, request.data(), request.size() + 1, 0) != size)
                return;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // "wait" is answered a second later: time for the test to look at
        // the client while it waits.
        if (request == "wait")
            std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string const reply = "got " + std::to_string(request.size());
        (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::string path_;
    int type_;
    Manner manner_;
    int listener_ = -1;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

class RequestFiles : public ::testing::Test {
protected:
    // A file of `bytes` in the test's directory; its path.
    std::string File(std::string const& name, std::string const& bytes) {
        std::string const path = dir_.File(name);
        WriteWholeFile(path, bytes);
        return path;
    }

    TempDirectory dir_;
    std::string const socket_ = dir_.File("service.sock");
};

// ---------------------------------------------------------------------------
// Every size, NULs and all, over both kinds of socket.

struct SizeCase {
    char const* Name;
    int Type;
    std::size_t Size;
};

void PrintTo(SizeCase const& c, std::ostream* os) {
    *os << c.Name;
}

class RequestSizes : public RequestFiles, public ::testing::WithParamInterface<SizeCase> {};

// The kernel builds one message of at most about 4 MiB (its largest buffer
// and the pages it hangs on it), whatever the send buffer: a larger packet
// request fails, says why, and reaches no one.
constexpr std::size_t SurelyTooLargeForOneMessage = 8u << 20;

TEST_P(RequestSizes, ArriveByteForByte) {
    SizeCase const& c = GetParam();
    TestServer server(socket_, c.Type, Manner::Records);
    std::string const bytes = RequestPattern(c.Size);
    Outcome const run = RunClientOnce({"--raw", "-f", File("request.bin", bytes), socket_});
    if (c.Type == SOCK_SEQPACKET && c.Size >= SurelyTooLargeForOneMessage) {
        EXPECT_EQ(run.ExitCode, 3);
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(run.Errors, "tarnek: " + socket_ +
                                  ": the request is larger than one message of this packet socket may be (the "
                                  "kernel's limit, about 4 MiB at most: net.core.wmem_max and the largest buffer it "
                                  "builds); nothing was sent (result 31)\n");
        EXPECT_TRUE(server.Requests().empty());
        return;
    }
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(run.Output, "got " + std::to_string(c.Size));
    std::vector<std::string> const got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), c.Size);
    EXPECT_TRUE(got[0] == bytes) << "the request's bytes changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestSizes,
                         ::testing::Values(SizeCase{"Stream0", SOCK_STREAM, 0}, SizeCase{"Stream1", SOCK_STREAM, 1},
                                           SizeCase{"Stream255", SOCK_STREAM, 255},
                                           SizeCase{"Stream256", SOCK_STREAM, 256},
                                           SizeCase{"Stream64K", SOCK_STREAM, 64 << 10},
                                           SizeCase{"Stream16M", SOCK_STREAM, 16 << 20},
                                           SizeCase{"Packet0", SOCK_SEQPACKET, 0},
                                           SizeCase{"Packet1", SOCK_SEQPACKET, 1},
                                           SizeCase{"Packet255", SOCK_SEQPACKET, 255},
                                           SizeCase{"Packet256", SOCK_SEQPACKET, 256},
                                           SizeCase{"Packet64K", SOCK_SEQPACKET, 64 << 10},
                                           // Over the default send buffer (212,992 bytes).
                                           SizeCase{"Packet1M", SOCK_SEQPACKET, 1 << 20},
                                           SizeCase{"Packet16M", SOCK_SEQPACKET, 16 << 20}),
                         [](auto const& p) { return std::string(p.param.Name); });

// A 16 MiB file and a piped request are read, sent and answered within the
// 16 KB stack the client keeps to.
TEST_F(RequestFiles, LargeRequestsWithinA16KilobyteStack) {
#ifdef TARNEK_SANITIZED
    GTEST_SKIP() << "the address sanitizer's own frames need far more than 16 KB";
#endif
    TestServer server(socket_, SOCK_STREAM, Manner::Records);
    std::string const large = RequestPattern(16 << 20);
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-f", File("large.bin", large), "-f", "-", socket_};
    options.Input = InputKind::Bytes;
    options.InputBytes = RequestPattern(100000);
    options.StackLimitBytes = 16 * 1024;
    Outcome const run = RunChild(options);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "got 16777216\ngot 100000\n");
    EXPECT_TRUE(server.Requests() == (std::vector<std::string>{large, RequestPattern(100000)}))
        << "not the requests sent";
}

// A file's memory is given back once its request has gone: while the
// client waits for the reply to the next request, it holds no more than a
// run without the file would.
TEST_F(RequestFiles, FileMemoryIsGivenBackOnceItsRequestHasGone) {
#ifdef TARNEK_SANITIZED
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine hold memory of their own";
#endif
    TestServer server(socket_, SOCK_STREAM, Manner::Records);
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-f", File("large.bin", RequestPattern(32 << 20)), "-c", "wait",
                         socket_};
    ChildProcess client(options);
    ASSERT_TRUE(client.Running());
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while (server.Requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Requests().size(), 2u);
    long const resident = StatusKilobytes(client.Pid(), "VmRSS");
    long const size = StatusKilobytes(client.Pid(), "VmSize");
    Outcome const run = client.Wait();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "got 33554432\ngot 4\n");
    // About 1.2 MB resident for any run; the file alone was 32 MiB.
    EXPECT_GT(resident, 0);
    EXPECT_LT(resident, 8 * 1024) << "kB resident while waiting for the second reply";
    EXPECT_LT(size, 16 * 1024) << "kB mapped while waiting for the second reply";
}

// -c and -f in the order given, the request end after each; standard input
// as a file.
TEST_F(RequestFiles, CommandsAndFilesGoInTheOrderGivenEachWithTheRequestEnd) {
    TestServer server(socket_, SOCK_STREAM, Manner::Records);
    std::string const first = RequestPattern(300);
    std::string const second = std::string("a\0b", 3);
    std::string const piped = RequestPattern(1000);
    Outcome const run = RunClientOnce({"-e", "crlf", "-c", "one", "-f", File("first.bin", first), "--request-file",
                                   File("second.bin", second), "-c", "two", "-f", "-", socket_},
                                  piped);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(run.Output, "got 5\ngot 302\ngot 5\ngot 5\ngot 1002\n");
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"one\r\n", first + "\r\n", std::string("a\0b\r\n", 5),
                                                           "two\r\n", piped + "\r\n"}));
}

// The limit, exactly and one byte over: a file over it stops the run
// before anything is sent, also the -c before it.
TEST_F(RequestFiles, LimitHoldsToTheByteAndNothingIsSentOverIt) {
    TestServer server(socket_, SOCK_STREAM, Manner::Records);
    std::string const fits = File("fits.bin", RequestPattern(1000));
    std::string const over = File("over.bin", RequestPattern(1001));
    Outcome const exact = RunClientOnce({"--max-request", "1000", "-f", fits, socket_});
    EXPECT_EQ(exact.ExitCode, 0) << exact.Errors;
    EXPECT_EQ(exact.Output, "got 1000\n");

    Outcome const refused = RunClientOnce({"-c", "first", "--max-request", "1000", "-f", over, socket_});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Output, "");
    EXPECT_EQ(refused.Errors, "tarnek: the request file '" + over +
                                  "' holds more than --max-request allows (1000 bytes); nothing was sent\n");
    // Standard input is read to its end, and held to the limit the same.
    Outcome const piped = RunClientOnce({"--max-request=1000", "-f", "-", socket_}, RequestPattern(1001));
    EXPECT_EQ(piped.ExitCode, 2);
    EXPECT_EQ(piped.Errors,
              "tarnek: the request file '-' holds more than --max-request allows (1000 bytes); nothing was sent\n");
    // From a pipe, whose size no one knows before its end: 1000 bytes fit,
    // and one more does not.
    for (std::size_t const size : {std::size_t{1000}, std::size_t{1001}}) {
        ChildOptions options;
        options.Arguments = {TARNEK_CLIENT_PATH, "--max-request", "1000", "-f", "-", socket_};
        options.Input = InputKind::Pipe;
        ChildProcess client(options);
        ASSERT_TRUE(client.Running());
        EXPECT_TRUE(client.WriteInput(RequestPattern(size)));
        client.CloseInput();
        Outcome const run = client.Wait();
        EXPECT_EQ(run.ExitCode, size == 1000 ? 0 : 2) << size;
        EXPECT_EQ(run.Output, size == 1000 ? "got 1000\n" : "");
        EXPECT_EQ(run.Errors, size == 1000 ? ""
                                           : "tarnek: the request file '-' holds more than --max-request allows (1000 "
                                             "bytes); nothing was sent\n");
    }
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{RequestPattern(1000), RequestPattern(1000)}))
        << "only the requests that fit were sent";
}

// Without the option a file may hold 64 MiB, and not one byte more.
TEST_F(RequestFiles, DefaultLimitIs64MiB) {
    TestServer server(socket_, SOCK_STREAM, Manner::Records);
    std::string const whole = RequestPattern(64u << 20);
    Outcome const fits = RunClientOnce({"-f", File("64M.bin", whole), socket_});
    EXPECT_EQ(fits.ExitCode, 0) << fits.Errors;
    EXPECT_EQ(fits.Output, "got 67108864\n");
    std::string const over = File("64M-and-1.bin", whole + "x");
    Outcome const refused = RunClientOnce({"-f", over, socket_});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Errors, "tarnek: the request file '" + over +
                                  "' holds more than --max-request allows (67108864 bytes); nothing was sent\n");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(RequestFiles, FileThatCannotBeReadSaysWhyAndNothingIsSent) {
    TestServer server(socket_, SOCK_STREAM, Manner::Records);
    std::string const good = File("good.bin", "good");
    struct Case {
        std::string Path;
        std::string Why;
    };
    for (Case const& c : {Case{dir_.File("missing.bin"), "no such file or directory"},
                          Case{dir_.Path(), "is a directory"},
                          Case{dir_.File("good.bin/below"), "a directory in the path is not a directory"}}) {
        Outcome const run = RunClientOnce({"-f", good, "-c", "before", "-f", c.Path, socket_});
        EXPECT_EQ(run.ExitCode, 2) << c.Path;
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(run.Errors, "tarnek: the request file '" + c.Path + "' cannot be read: " + c.Why +
                                  "; nothing was sent\n");
    }
    EXPECT_TRUE(server.Requests().empty());
}

// The bash completion offers any file after -f, where a pipe name is
// completed with sockets and directories alone.
TEST_F(RequestFiles, CompletionOffersAnyFileAfterTheOption) {
    File("request.bin", "x");
    TestServer server(dir_.File("reply.sock"), SOCK_STREAM, Manner::Records);
    auto const offered = [&](std::string const& line) {
        ChildOptions options;
        options.Arguments = {"/bin/bash", "-c",
                             "source \"$1\"; COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}; _tarnek tarnek tarnek; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\"",
                             "bash", TARNEK_COMPLETION_PATH, line};
        Outcome const run = RunChild(options);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        return run.Output;
    };
    std::string const typed = dir_.Path() + "/re";
    EXPECT_EQ(offered("tarnek -f " + typed), dir_.File("reply.sock") + "\n" + dir_.File("request.bin") + "\n");
    EXPECT_EQ(offered("tarnek --request-file " + typed), offered("tarnek -f " + typed));
    EXPECT_EQ(offered("tarnek " + typed), dir_.File("reply.sock") + "\n");
}

// ---------------------------------------------------------------------------
// Servers that speak first: their reply is the answer, whatever the request
// and however much of it they did not read.

TEST_F(RequestFiles, ServerThatSpeaksFirstIsHeardWhateverTheRequest) {
    TestServer server(socket_, SOCK_STREAM, Manner::SpeaksFirst);
    std::string const large = File("large.bin", RequestPattern(16 << 20));
    std::string const reply(FirstWords);
    for (std::vector<std::string> const& request :
         {std::vector<std::string>{"-c", "stats"}, {"-f", large}, {"-c", ""}, {"-e", "lf", "-c", "stats"}}) {
        std::vector<std::string> arguments = {"--raw"};
        arguments.insert(arguments.end(), request.begin(), request.end());
        arguments.push_back(socket_);
        Outcome const run = RunClientOnce(arguments);
        EXPECT_EQ(run.ExitCode, 0) << request[1] << ": " << run.Errors;
        EXPECT_EQ(run.Output, reply) << request[1];
        EXPECT_EQ(run.Errors, "") << request[1];
    }
    // --explain says that the request went unread; with -c '' nothing was
    // sent, so nothing went unread.
    Outcome const explained = RunClientOnce({"--explain", "--raw", "-c", "stats", socket_});
    EXPECT_EQ(explained.ExitCode, 0);
    EXPECT_EQ(explained.Output, reply);
    EXPECT_EQ(explained.Errors, "tarnek: " + socket_ +
                                    ": the server did not read the request: it sent its reply and closed first (a "
                                    "server that speaks first)\n");
    Outcome const empty = RunClientOnce({"--explain", "--raw", "-c", "", socket_});
    EXPECT_EQ(empty.ExitCode, 0);
    EXPECT_EQ(empty.Output, reply);
    EXPECT_EQ(empty.Errors, "");
    // A session writes each reply as it came.
    Outcome const session = RunClientOnce({"--raw", socket_}, "stats\r\nquit\r\n");
    EXPECT_EQ(session.ExitCode, 0);
    EXPECT_EQ(session.Output, "Enter command : " + reply + "Enter command : " + reply);
}

// One that closes without reading and without a word gave no reply; it was
// not waiting for a line end, so no line end is proposed.
TEST_F(RequestFiles, ServerThatClosesUnreadIsNoAnswerAndNoLineEndIsProposed) {
    TestServer server(socket_, SOCK_STREAM, Manner::ClosesAtOnce);
    std::string const large = File("large.bin", RequestPattern(16 << 20));
    for (std::vector<std::string> const& request :
         {std::vector<std::string>{"-c", "stats"}, {"-f", large}}) {
        Outcome const run = RunClientOnce({request[0], request[1], socket_});
        EXPECT_EQ(run.ExitCode, 3) << request[1];
        EXPECT_EQ(run.Output, "") << request[1];
        EXPECT_EQ(run.Errors, "tarnek: " + socket_ +
                                  ": the server closed the connection without a reply; it did not read the request "
                                  "either: it closed first (result 109)\n")
            << request[1];
    }
}

}  // namespace
}  // namespace tarnek::test
