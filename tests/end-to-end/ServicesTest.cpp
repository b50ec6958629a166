// The client against services it did not grow up with: the real haproxy,
// memcached and redis, started here on sockets in a temporary directory and
// compared with what socat gets; and servers of our own that answer with
// replies of chosen sizes over stream and packet sockets, to show the
// request end, the reply limit, --raw and the memory a large reply takes.

#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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

sockaddr_un PathAddress(std::string const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    return address;
}

// The bytes of a reply of `size`: a counting pattern, so that a byte out of
// place shows.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('!' + i % 91);
    return bytes;
}

// A server of our own on a socket file: it reads each request (over a
// stream, until the client ends its writing side), keeps it, and answers
// with `reply`, then closes. It runs on a thread of the test until dropped.
class ReplyServer {
public:
    ReplyServer(std::string path, int type, std::string reply) : path_(std::move(path)), reply_(std::move(reply)) {
        listener_.Reset(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        sockaddr_un const address = PathAddress(path_);
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
            ::listen(listener_.Get(), 8) != 0) {
            ADD_FAILURE() << "cannot serve " << path_;
            return;
        }
        stream_ = type == SOCK_STREAM;
        thread_ = std::thread([this] { Serve(); });
    }
    ReplyServer(ReplyServer const&) = delete;
    ReplyServer& operator=(ReplyServer const&) = delete;
    ~ReplyServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::unlink(path_.c_str());
    }

    // Lets the server send messages as large as the kernel allows it.
    void RaiseSendLimit() { raiseSendLimit_ = true; }

    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The errno of each failed send of a reply.
    std::vector<int> SendErrors() {
        std::lock_guard lock(mutex_);
        return sendErrors_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd ready{listener_.Get(), POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.IsOpen())
                continue;
            std::string request;
            std::string piece(65536, '\0');
            for (;;) {
                CallResult const got = Call([&] { return ::recv(connection.Get(), piece.data(), piece.size(), 0); });
                if (got.Value <= 0)
                    break;
                request.append(piece.data(), static_cast<std::size_t>(got.Value));
                if (!stream_)
                    break;
            }
            {
                // Kept before the reply goes: the client may be done as soon
                // as it has it.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (raiseSendLimit_) {
                int const large = 1 << 30;
                ::setsockopt(connection.Get(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
            }
            CallResult const sent = stream_ ? SendAll(connection.Get(), reply_)
                                            : Call([&] {
                                                  return ::send(connection.Get(), reply_.data(), reply_.size(),
                                                                MSG_NOSIGNAL);
                                              });
            std::lock_guard lock(mutex_);
            if (sent.Failed())
                sendErrors_.push_back(sent.Error);
        }
    }

    std::string path_;
    std::string reply_;
    UniqueFd listener_;
    bool stream_ = false;
    std::atomic<bool> raiseSendLimit_ = false;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> sendErrors_;
    std::thread thread_;
};

// The largest message a SOCK_SEQPACKET socket of this kernel sends once
// its send buffer is raised as far as this process may raise it: found by
// trying, on a pair of sockets.
std::size_t LargestPacket() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    UniqueFd sender(pair[0]);
    UniqueFd receiver(pair[1]);
    int const large = 1 << 30;
    ::setsockopt(sender.Get(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    std::string bytes(64 << 20, 'x');
    std::size_t low = 1;
    std::size_t high = bytes.size();
    while (low < high) {
        std::size_t const middle = (low + high + 1) / 2;
        if (::send(sender.Get(), bytes.data(), middle, MSG_DONTWAIT) == static_cast<ssize_t>(middle)) {
            ::recv(receiver.Get(), bytes.data(), bytes.size(), MSG_TRUNC);
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

class LargeReplies : public ::testing::Test {
protected:
    TempDirectory dir_;
    std::string const socket_ = dir_.File("service.sock");
};

// ---------------------------------------------------------------------------
// Replies of every size over a stream socket: everything until the server
// closes, up to the limit.

struct SizeCase {
    std::size_t ReplySize;
    std::vector<std::string> Options;
    bool Fits;
};

std::string const MaxReplyHint =
    ": the reply is longer than 255 bytes; -m SIZE (--max-reply) accepts a longer one, up to 1024M (result 234)\n";

TEST_F(LargeReplies, StreamRepliesUpToTheLimitArriveWholeAndOneByteMoreFails) {
    for (SizeCase const& c : std::vector<SizeCase>{
             {255, {}, true},
             {256, {}, false},
             {256, {"-m", "256"}, true},
             {65536, {"-m", "64K"}, true},
             {65537, {"-m", "64K"}, false},
             {16 << 20, {"--max-reply", "16M"}, true},
             {(16 << 20) + 1, {"--max-reply=16M"}, false},
         }) {
        SCOPED_TRACE(std::to_string(c.ReplySize) + " bytes, " + (c.Options.empty() ? "" : c.Options.back()));
        std::string const reply = Pattern(c.ReplySize);
        ReplyServer server(socket_, SOCK_STREAM, reply);
        std::vector<std::string> arguments = c.Options;
        arguments.insert(arguments.end(), {"--raw", "-c", "give", socket_});
        Outcome const run = RunClientOnce(arguments);
        if (c.Fits) {
            EXPECT_EQ(run.ExitCode, 0) << run.Errors;
            EXPECT_EQ(run.Output.size(), reply.size());
            EXPECT_TRUE(run.Output == reply) << "the reply is not the one sent";
            EXPECT_EQ(run.Errors, "");
        } else {
            // Under -m the bytes that fit are written, as far as they came.
            EXPECT_EQ(run.ExitCode, 3);
            std::size_t const limit = c.ReplySize - 1;
            EXPECT_TRUE(run.Output == (c.Options.empty() ? "" : reply.substr(0, limit))) << run.Output.size();
            std::string const expected =
                c.Options.empty()
                    ? "tarnek: " + socket_ + MaxReplyHint
                    : "tarnek: " + socket_ + ": the reply is longer than --max-reply allows (" +
                          std::to_string(limit) + " bytes): " + std::to_string(c.ReplySize) +
                          " bytes came so far; the first " + std::to_string(limit) + " are written (result 234)\n";
            EXPECT_EQ(run.Errors, expected);
        }
        EXPECT_EQ(server.Requests(), std::vector<std::string>{"give"});
    }
}

// The whole of a 16 MiB reply is taken in and written within the 16 KB
// stack the client keeps to.
TEST_F(LargeReplies, LargeReplyWithinA16KilobyteStack) {
#ifdef TARNEK_SANITIZED
    GTEST_SKIP() << "the address sanitizer's own frames need far more than 16 KB";
#endif
    std::string const reply = Pattern(16 << 20);
    ReplyServer server(socket_, SOCK_STREAM, reply);
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-m", "16M", "--raw", "-c", "give", socket_};
    options.StackLimitBytes = 16 * 1024;
    Outcome const run = RunChild(options);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_TRUE(run.Output == reply) << run.Output.size() << " bytes written";
}

// A session writes the prompt and then exactly the reply, NUL bytes and
// CR LF included, and no line end after it; without --raw the reply ends
// at its first NUL and the line end follows, as always.
TEST_F(LargeReplies, RawWritesEveryByteAndNothingAfterIt) {
    std::string const reply = "first\r\nsecond\0third\r\n\0"s + Pattern(300);
    ReplyServer server(socket_, SOCK_SEQPACKET, reply);
    Outcome const raw = RunClientOnce({"--raw", "-m", "1K", socket_}, "one\r\nquit\r\n");
    EXPECT_EQ(raw.ExitCode, 0);
    EXPECT_EQ(Visible(raw.Output), Visible(std::string(Prompt) + reply + std::string(Prompt) + reply));
    Outcome const oneShot = RunClientOnce({"--raw", "-m", "1K", "-c", "one", socket_});
    EXPECT_EQ(Visible(oneShot.Output), Visible(reply));
    Outcome const text = RunClientOnce({"-m", "1K", socket_}, "one\r\nquit\r\n");
    EXPECT_EQ(Visible(text.Output), Visible(Answered("first\r\nsecond") + Answered("first\r\nsecond")));
    Outcome const shortRaw = RunClientOnce({"--raw", "-c", "one", "-c", "two", socket_});
    EXPECT_EQ(shortRaw.ExitCode, 3) << "a reply over 255 bytes fails without -m";
}

// Over packets the reply is one message, as large as the kernel lets the
// server send; a larger one never leaves the server, and the client sees a
// server that closed without a reply.
TEST_F(LargeReplies, PacketRepliesUpToTheKernelsLargestMessage) {
    std::size_t const largest = LargestPacket();
    ASSERT_GT(largest, 200000u);
    {
        std::string const reply = Pattern(largest);
        ReplyServer server(socket_, SOCK_SEQPACKET, reply);
        server.RaiseSendLimit();
        Outcome const run = RunClientOnce({"-m", "16M", "--raw", "-c", "give", socket_});
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(run.Output.size(), largest);
        EXPECT_TRUE(run.Output == reply);
        EXPECT_TRUE(server.SendErrors().empty());
    }
    {
        ReplyServer server(socket_, SOCK_SEQPACKET, Pattern(largest + 1));
        server.RaiseSendLimit();
        Outcome const run = RunClientOnce({"-m", "16M", "--raw", "-c", "give", socket_});
        EXPECT_EQ(run.ExitCode, 3);
        // A packet socket's server reads messages, not lines: no line end
        // is missing here.
        EXPECT_EQ(run.Errors, "tarnek: " + socket_ + ": the server closed the connection without a reply (result 109)\n");
        // EMSGSIZE past the send buffer, ENOBUFS past what one message can
        // hold when the buffer is larger still.
        std::vector<int> const errors = server.SendErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0] == EMSGSIZE || errors[0] == ENOBUFS) << errors[0];
    }
    {
        // One byte over the limit: the size of the whole message is told.
        ReplyServer server(socket_, SOCK_SEQPACKET, Pattern(70000));
        Outcome const run = RunClientOnce({"-m", "69999", "-c", "give", socket_});
        EXPECT_EQ(run.ExitCode, 3);
        EXPECT_EQ(run.Errors, "tarnek: " + socket_ +
                                  ": the reply is longer than --max-reply allows (69999 bytes): 70000 bytes came so "
                                  "far (result 234)\n");
    }
}

// The request end follows every command, on both kinds of socket; the
// 255-byte limit counts the command alone.
TEST_F(LargeReplies, RequestEndFollowsEveryCommand) {
    std::string const longest(255, 'c');
    struct EndCase {
        std::string Given;
        std::string Bytes;
    };
    for (int const type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        for (EndCase const& c : std::vector<EndCase>{{"lf", "\n"},
                                                     {"crlf", "\r\n"},
                                                     {"nul", "\0"s},
                                                     {"\\r\\n", "\r\n"},
                                                     {"\\x00\\x7f;\\t\\\\", "\0\x7f;\t\\"s},
                                                     {"END", "END"}}) {
            SCOPED_TRACE(c.Given + (type == SOCK_STREAM ? " over a stream" : " over packets"));
            ReplyServer server(socket_, type, "ok");
            Outcome const run = RunClientOnce({"-e", c.Given, "-c", "one", "--request-end", c.Given, "-c", longest,
                                           socket_});
            EXPECT_EQ(run.ExitCode, 0) << run.Errors;
            EXPECT_EQ(run.Output, "ok\nok\n");
            std::vector<std::string> const expected{"one" + c.Bytes, longest + c.Bytes};
            EXPECT_EQ(server.Requests(), expected);
        }
    }
}

// A reply longer than the limit, as a service that never stops talking
// sends it: a one-shot command writes what fits, as head -c would, then
// fails; a session writes "Broken pipe" as for every failed exchange. The
// memory it took is given back either way (LargeReplyMemoryStaysUnderAMebibyteAndIsGivenBack).
struct OverLimitCase {
    char const* Name;
    std::size_t ReplySize;
    std::vector<std::string> Options;  // the socket's path follows them
    std::string Input;
    std::size_t Written;  // bytes of the reply on standard output
    std::string After;    // what follows them there
    std::string Errors;   // after "tarnek: PATH"
};

void PrintTo(OverLimitCase const& c, std::ostream* os) {
    *os << c.Name;
}

class OverLimit : public LargeReplies, public ::testing::WithParamInterface<OverLimitCase> {};

TEST_P(OverLimit, WritesWhatFitsOnlyForAOneShotCommand) {
    OverLimitCase const& c = GetParam();
    std::string const reply = Pattern(c.ReplySize);
    ReplyServer server(socket_, SOCK_STREAM, reply);
    std::vector<std::string> arguments = c.Options;
    arguments.push_back(socket_);
    Outcome const run = RunClientOnce(arguments, c.Input);
    EXPECT_EQ(run.ExitCode, c.Input.empty() ? 3 : 0);
    EXPECT_TRUE(run.Output == reply.substr(0, c.Written) + c.After)
        << run.Output.size() << " bytes: " << Visible(run.Output.substr(0, 80));
    std::string errors = "tarnek: " + socket_ + c.Errors;
    for (std::size_t at; (at = errors.find("PATH")) != std::string::npos;)
        errors.replace(at, 4, socket_);
    EXPECT_EQ(run.Errors, errors);
}

std::string const Session = "Enter command : Broken pipe\r\nEnter command : Broken pipe\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, OverLimit,
    ::testing::Values(
        OverLimitCase{"OneShotWithoutMaxReplyPointsAtIt", 2000, {"-c", "give"}, "", 0, "", MaxReplyHint},
        OverLimitCase{"OneShotWritesWhatFits", 2000, {"-m", "1K", "-c", "give"}, "", 1024, "\n",
                      ": the reply is longer than --max-reply allows (1024 bytes): 1025 bytes came so far; the "
                      "first 1024 are written (result 234)\n"},
        OverLimitCase{"EndlessReplyIsCutAtTheLimit", 9 << 20, {"-m", "8M", "--raw", "-c", "give"}, "", 8 << 20, "",
                      ": the reply is longer than --max-reply allows (8388608 bytes): 8388609 bytes came so far; "
                      "the first 8388608 are written (result 234)\n"},
        OverLimitCase{"SessionWritesBrokenPipe", 2000, {"-v", "-m", "1K"}, "give\r\nquit\r\n", 0, Session,
                      ": the reply is longer than --max-reply allows (1024 bytes): 1025 bytes came so far (result "
                      "234)\ntarnek: PATH: the reply is longer than --max-reply allows (1024 bytes): 1025 bytes came "
                      "so far (result 234)\n"},
        // With a request end the first 255 bytes of a stream's reply are
        // held, and a one-shot command writes them and says so; a session
        // writes none.
        OverLimitCase{"OneShotWithALineEndWritesTheFirst255", 2000, {"-e", "lf", "-c", "give"}, "", 255, "\n",
                      ": the reply is longer than 255 bytes; -m SIZE (--max-reply) accepts a longer one, up to "
                      "1024M; the first 255 are written (result 234)\n"},
        OverLimitCase{"SessionWithALineEndWritesBrokenPipe", 2000, {"-v", "-e", "lf"}, "give\r\nquit\r\n", 0,
                      Session,
                      ": the reply is longer than 255 bytes; -m SIZE (--max-reply) accepts a longer one, up to "
                      "1024M (result 234)\ntarnek: PATH: the reply is longer than 255 bytes; -m SIZE (--max-reply) "
                      "accepts a longer one, up to 1024M (result 234)\n"}),
    [](auto const& p) { return std::string(p.param.Name); });

// A session's reply over the limit that is long enough to be written as it
// comes (64 KiB at a time) is written as far as it fits, on its own line
// before "Broken pipe"; a shorter one is not (SessionWritesBrokenPipe).
TEST_F(LargeReplies, SessionWritesWhatFitsOfAReplyWrittenAsItCame) {
    std::string const reply = Pattern(300 * 1024);
    ReplyServer server(socket_, SOCK_STREAM, reply);
    for (bool const raw : {true, false}) {
        std::vector<std::string> arguments{"-m", "100K", socket_};
        if (raw)
            arguments.insert(arguments.begin(), "--raw");
        Outcome const run = RunClientOnce(arguments, "give\r\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(run.Output == std::string(Prompt) + reply.substr(0, 100 * 1024) + "\r\nBroken pipe\r\n" +
                                      std::string(Prompt))
            << run.Output.size() << " bytes";
    }
}

// A server that closes without sending one byte. Over a stream that cannot
// be told from an empty reply: a one-shot command, which expects an answer,
// ends as a failed exchange (exit 3) with the likely cause on standard
// error, standard output as it was; a session's transcript stays byte for
// byte. Over packets an empty reply is a real message and a success.
struct SilentCase {
    char const* Name;
    int Type;
    std::string Reply;
    std::vector<std::string> Options;  // the socket's path follows them
    std::string Input;                 // for a session; empty: none
    std::string Output;
    std::string Errors;                // "PATH" stands for the socket's path
    int ExitCode;
    std::vector<std::string> Requests;
};

void PrintTo(SilentCase const& c, std::ostream* os) {
    *os << c.Name;
}

class SilentClose : public LargeReplies, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentClose, IsToldWhereNoReplyIsNoAnswer) {
    SilentCase const& c = GetParam();
    ReplyServer server(socket_, c.Type, c.Reply);
    std::vector<std::string> arguments = c.Options;
    arguments.push_back(socket_);
    Outcome const run = RunClientOnce(arguments, c.Input);
    std::string errors = c.Errors;
    for (std::size_t at; (at = errors.find("PATH")) != std::string::npos;)
        errors.replace(at, 4, socket_);
    EXPECT_EQ(Visible(run.Output), Visible(c.Output));
    EXPECT_EQ(run.Errors, errors);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_EQ(server.Requests(), c.Requests);
}

std::string const NoLineEnd =
    "tarnek: PATH: the server closed the connection without a reply; it may need a line end: try --request-end lf\n";
std::string const Incomplete =
    "tarnek: PATH: the server closed the connection without a reply; the request may be incomplete for its "
    "protocol (HTTP, for one, ends a request with an empty line: -e '\\r\\n\\r\\n')\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentClose,
    ::testing::Values(
        SilentCase{"OneShotOverAStream", SOCK_STREAM, "", {"-c", "show info"}, "", "\n", NoLineEnd, 3, {"show info"}},
        SilentCase{"OneShotWithALineEnd", SOCK_STREAM, "", {"-e", "crlf", "-c", "GET / HTTP/1.0"}, "", "\n",
                   Incomplete, 3, {"GET / HTTP/1.0\r\n"}},
        SilentCase{"FirstSilentCloseStopsTheRun", SOCK_STREAM, "", {"-c", "a", "-c", "b"}, "", "\n", NoLineEnd, 3,
                   {"a"}},
        SilentCase{"RawOneShot", SOCK_STREAM, "", {"--raw", "-c", "x"}, "", "", NoLineEnd, 3, {"x"}},
        SilentCase{"QuietOneShotSaysNothingButFails", SOCK_STREAM, "", {"--quiet", "-c", "x"}, "", "\n", "", 3,
                   {"x"}},
        SilentCase{"OneShotThatGetsAByte", SOCK_STREAM, "k", {"-c", "x"}, "", "k\n", "", 0, {"x"}},
        SilentCase{"EmptyMessageIsAReply", SOCK_SEQPACKET, "", {"-c", "x"}, "", "\n", "", 0, {"x"}},
        SilentCase{"SessionTranscriptStaysAsItWas", SOCK_STREAM, "", {}, "x\r\nquit\r\n",
                   "Enter command : \r\nEnter command : \r\n", "", 0, {"x", "quit"}},
        SilentCase{"SessionExplainsWhenAsked", SOCK_STREAM, "", {"-v"}, "x\r\nquit\r\n",
                   "Enter command : \r\nEnter command : \r\n", NoLineEnd + NoLineEnd, 0, {"x", "quit"}}),
    [](auto const& p) { return std::string(p.param.Name); });

// A session with a 16 MiB reply gives the memory back once the reply is
// written; the default session never maps any.
// The peak memory of a session that wrote a reply of `size` bytes with
// these options, in KiB, once it waits for its next command.
long SessionPeakKilobytes(std::string const& socket, std::string const& transcript, std::size_t size,
                          std::vector<std::string> const& options) {
    ReplyServer server(socket, SOCK_STREAM, Pattern(size));
    ChildOptions child;
    child.Arguments = {TARNEK_CLIENT_PATH};
    child.Arguments.insert(child.Arguments.end(), options.begin(), options.end());
    child.Arguments.push_back(socket);
    child.Input = InputKind::Pipe;
    child.Output = OutputKind::File;
    child.OutputPath = transcript;
    ChildProcess client(child);
    EXPECT_TRUE(client.WriteInput("give\r\n"));
    // The session waits for its next command once the reply is written
    // (the next prompt waits in its buffer, as output to a file does).
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while (ReadWholeFile(transcript).size() < Prompt.size() + size && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(WaitUntilBlockedIn(client.Pid(), 0 /* read */, 0));
    long const peak = StatusKilobytes(client.Pid(), "VmHWM");
    EXPECT_LT(StatusKilobytes(client.Pid(), "VmRSS"), 4 * 1024) << "the reply's memory stayed";
    client.CloseInput();
    Outcome const end = client.Wait();
    EXPECT_EQ(end.ExitCode, 0);
    EXPECT_TRUE(ReadWholeFile(transcript).starts_with(std::string(Prompt) + Pattern(size))) << "not the reply sent";
    ::unlink(socket.c_str());
    return peak;
}

// A stream reply under -m and --raw is written as it arrives: a 16 MiB one
// takes less than 1 MiB more than the default dialogue's 200 bytes.
TEST_F(LargeReplies, LargeReplyMemoryStaysUnderAMebibyteAndIsGivenBack) {
#ifdef TARNEK_SANITIZED
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine hold memory of their own";
#endif
    long const small = SessionPeakKilobytes(socket_, dir_.File("small"), 200, {"--raw"});
    for (std::vector<std::string> const& options :
         std::vector<std::vector<std::string>>{{"-m", "16M", "--raw"}, {"-m", "16M"}, {"-m", "1024M", "--raw"}}) {
        long const large = SessionPeakKilobytes(socket_, dir_.File("large"), 16 << 20, options);
        EXPECT_LT(large - small, 1024) << options.back() << ": " << large << " KiB against " << small;
    }
}

// ---------------------------------------------------------------------------
// Real services

// What socat gets for `request` from the service on `socket`: it sends the
// bytes, ends its writing side, and reads until the service closes.
std::string SocatReply(std::string const& socket, std::string const& request) {
    ChildOptions options;
    options.Arguments = {"/usr/bin/socat", "-t", "10", "-", "UNIX-CONNECT:" + socket};
    options.Input = InputKind::Bytes;
    options.InputBytes = request;
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 0) << "socat: " << run.Errors;
    return run.Output;
}

class Services : public ::testing::Test {
protected:
    // What tarnek writes for `command` with these options; exit 0 expected.
    std::string Reply(std::vector<std::string> options, std::string const& command, std::string const& socket) {
        options.insert(options.end(), {"-c", command, socket});
        Outcome const run = RunClientOnce(options);
        EXPECT_EQ(run.ExitCode, 0) << command << ": " << run.Errors;
        EXPECT_EQ(run.Errors, "") << command;
        return run.Output;
    }

    TempDirectory dir_;
};

TEST_F(Services, HaproxyAdminSocket) {
    std::string const socket = dir_.File("admin.sock");
    WriteWholeFile(dir_.File("haproxy.cfg"), "global\n"
                                             "    stats socket " + socket + " level admin\n"
                                             "defaults\n"
                                             "    mode http\n"
                                             "    timeout client 5s\n"
                                             "    timeout server 5s\n"
                                             "    timeout connect 5s\n"
                                             "backend tarnek_test\n"
                                             "    server one 127.0.0.1:9\n");
    ServiceProcess haproxy({"/usr/sbin/haproxy", "-db", "-f", dir_.File("haproxy.cfg")}, socket);
    ASSERT_TRUE(haproxy.Ready());

    // Without a line end haproxy closes without a word: the empty line
    // stays as it was, and standard error and the exit code say that no
    // reply came, and what to try.
    Outcome const bare = RunClientOnce({"-c", "show info", socket});
    EXPECT_EQ(bare.ExitCode, 3);
    EXPECT_EQ(bare.Output, "\n");
    EXPECT_EQ(bare.Errors, "tarnek: " + socket +
                               ": the server closed the connection without a reply; it may need a line end: try "
                               "--request-end lf\n");

    std::string const info = Reply({"-e", "lf", "-m", "1M"}, "show info", socket);
    EXPECT_TRUE(info.starts_with("Name: HAProxy\nVersion: ")) << info;
    EXPECT_GT(info.size(), 255u);
    EXPECT_NE(info.find("\nUptime_sec: "), std::string::npos);
    // The help text and the version do not change between calls: byte for
    // byte what socat gets.
    for (std::string const command : {"help", "show version"})
        EXPECT_EQ(Reply({"-e", "lf", "-m", "1M", "--raw"}, command, socket), SocatReply(socket, command + "\n"))
            << command;
    // The statistics change their timers; their header and rows do not.
    std::string const stat = Reply({"--request-end", "\\n", "--max-reply", "64K", "--raw"}, "show stat", socket);
    std::string const socat = SocatReply(socket, "show stat\n");
    EXPECT_EQ(stat.substr(0, stat.find('\n')), socat.substr(0, socat.find('\n')));
    EXPECT_NE(stat.find("\ntarnek_test,one,"), std::string::npos) << stat;
    EXPECT_NE(stat.find("\ntarnek_test,BACKEND,"), std::string::npos);
    EXPECT_EQ(std::count(stat.begin(), stat.end(), '\n'), std::count(socat.begin(), socat.end(), '\n'));
    EXPECT_TRUE(stat.ends_with("\n\n"));

    // haproxy binds admin.sock.PID.tmp and renames it into place: the list
    // finds the socket by its inode under the name it has now.
    Outcome const listed = RunClientOnce({"--list", "--all"});
    EXPECT_EQ(listed.ExitCode, 0);
    EXPECT_NE(("\n" + listed.Output).find("\n" + socket + "\tstream\n"), std::string::npos) << Visible(listed.Output);
    EXPECT_EQ(listed.Output.find(socket + "."), std::string::npos) << Visible(listed.Output);
}

TEST_F(Services, MemcachedUnixSocket) {
    std::string const socket = dir_.File("memcached.sock");
    std::vector<std::string> command{"/usr/bin/memcached", "-s", socket};
    if (::geteuid() == 0)
        command.insert(command.end(), {"-u", "root"});
    ServiceProcess memcached(command, socket);
    ASSERT_TRUE(memcached.Ready());

    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "version", socket), SocatReply(socket, "version\r\n"));
    EXPECT_TRUE(Reply({"-e", "crlf", "--raw"}, "version", socket).starts_with("VERSION 1."));
    // A value travels on a second line of the same request.
    EXPECT_EQ(Reply({"-e", "\\r\\n", "--raw"}, "set tarnek 0 0 5\r\nhello", socket), "STORED\r\n");
    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "get tarnek", socket), SocatReply(socket, "get tarnek\r\n"));
    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "get tarnek", socket), "VALUE tarnek 0 5\r\nhello\r\nEND\r\n");

    std::string const stats = Reply({"-e", "crlf", "-m", "1M", "--raw"}, "stats", socket);
    EXPECT_TRUE(stats.starts_with("STAT pid ")) << stats;
    EXPECT_TRUE(stats.ends_with("END\r\n"));
    EXPECT_GT(stats.size(), 255u);
    Outcome const tooLong = RunClientOnce({"-e", "crlf", "-c", "stats", socket});
    EXPECT_EQ(tooLong.ExitCode, 3) << "stats fits 255 bytes only with -m";
}

TEST_F(Services, RedisUnixSocket) {
    std::string const socket = dir_.File("redis.sock");
    ServiceProcess redis({"/usr/bin/redis-server", "--unixsocket", socket, "--port", "0", "--save", "", "--appendonly", "no",
                   "--dir", dir_.Path()},
                  socket);
    ASSERT_TRUE(redis.Ready());

    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "PING", socket), "+PONG\r\n");
    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "PING", socket), SocatReply(socket, "PING\r\n"));
    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "SET tarnek-key \"a value\"", socket), "+OK\r\n");
    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "GET tarnek-key", socket), "$7\r\na value\r\n");
    EXPECT_EQ(Reply({"-e", "crlf", "--raw"}, "GET tarnek-key", socket), SocatReply(socket, "GET tarnek-key\r\n"));
    // Without --raw the reply is the same text with the client's line end.
    EXPECT_EQ(Reply({"-e", "lf"}, "GET tarnek-key", socket), "$7\r\na value\r\n\n");

    std::string const info = Reply({"-e", "crlf", "-m", "1M", "--raw"}, "INFO", socket);
    EXPECT_TRUE(info.starts_with("$")) << info;
    EXPECT_NE(info.find("# Server\r\nredis_version:"), std::string::npos);
    EXPECT_GT(info.size(), 1000u);
    std::string const keyspace = Reply({"-e", "crlf", "-m", "1M", "--raw"}, "INFO keyspace", socket);
    EXPECT_EQ(keyspace, SocatReply(socket, "INFO keyspace\r\n"));
    EXPECT_NE(keyspace.find("db0:keys=1,"), std::string::npos) << keyspace;
}

}  // namespace
}  // namespace tarnek::test
