// tarnek-server's requests and replies at their sizes' edges, over raw
// sockets: a stream request that arrives in pieces over several turns of the
// server's loop, requests just inside and just outside the 64 KiB bound,
// program output larger than a client would ever show, and the memory of
// many stream connections given back once they have ended.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t LargestRequest = 65536;

// A connected socket of `type`; not open when the connection failed.
UniqueFd ConnectTo(std::string const& name, int type) {
    PipeAddress address{};
    UniqueFd socket;
    if (MapPipeName(name, address) != PipeAddressKind::Abstract ||
        Adopt(Call([&] { return ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0); }), socket).Failed())
        return socket;
    if (Call([&] {
            return ::connect(socket.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length);
        }).Failed())
        socket.Reset();
    return socket;
}

bool SendAll(int fd, std::string_view bytes) {
    return tarnek::SendAll(fd, bytes).Ok();
}

// Everything the server sends until it closes; nullopt when it resets the
// connection or nothing comes within 20 seconds.
std::optional<std::string> ReadToEnd(int fd) {
    std::string got;
    static thread_local char part[LargestRequest + 2];  // a whole message, and more
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1)
            return std::nullopt;
        CallResult const n = Call([&] { return ::recv(fd, part, sizeof part, 0); });
        if (n.Failed())
            return std::nullopt;
        if (n.Value == 0)
            return got;
        got.append(part, static_cast<std::size_t>(n.Value));
    }
}

// Distinct bytes, so that a lost or repeated piece shows.
std::string Request(std::size_t size) {
    std::string request(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        request[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return request;
}

// Sends `request` over a stream connection in `pieces` parts with a pause
// after each, so that each lands in a turn of the server's loop of its own,
// then ends it and reads the whole reply.
std::optional<std::string> StreamExchange(std::string const& name, std::string const& request, std::size_t pieces) {
    UniqueFd const socket = ConnectTo(name, SOCK_STREAM);
    if (socket.Get() < 0)
        return std::nullopt;
    std::size_t const piece = request.size() / pieces + 1;
    for (std::size_t at = 0; at < request.size(); at += piece) {
        if (!SendAll(socket.Get(), std::string_view(request).substr(at, piece)))
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    if (::shutdown(socket.Get(), SHUT_WR) != 0)
        return std::nullopt;
    return ReadToEnd(socket.Get());
}

struct StreamCase {
    char const* Name;
    std::size_t Size;
    std::size_t Pieces;
};

void PrintTo(StreamCase const& c, std::ostream* os) {
    *os << c.Name;
}

class StreamRequest : public ::testing::TestWithParam<StreamCase> {};

// Sizes on either side of where a request moves out of the connection's
// own buffer (256 bytes), onto pages of its own (16 KiB), and the largest.
TEST_P(StreamRequest, InPiecesIsEchoedWhole) {
    StreamCase const& c = GetParam();
    for (bool const program : {false, true}) {
        SCOPED_TRACE(program ? "--exec cat" : "built-in echo");
        std::string const name = AbstractName("stream-pieces");
        std::vector<std::string> arguments{"--stream", name};
        if (program)
            arguments.insert(arguments.end(), {"--exec", "cat"});
        ServerProcess server(arguments);
        ASSERT_TRUE(server.Ready());
        std::string const request = Request(c.Size);

        std::optional<std::string> const reply = StreamExchange(name, request, c.Pieces);

        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->size(), request.size());
        EXPECT_TRUE(*reply == request) << "the reply differs from the request";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamRequest,
                         ::testing::Values(StreamCase{"Of1ByteAtOnce", 1, 1}, StreamCase{"Of255BytesIn3", 255, 3},
                                           StreamCase{"Of257BytesIn2", 257, 2},
                                           StreamCase{"Of16385BytesIn5", 16385, 5},
                                           StreamCase{"Of65536BytesIn9", LargestRequest, 9}),
                         [](auto const& p) { return std::string(p.param.Name); });

TEST(StreamRequestOverTheBound, IsClosedWithoutReply) {
    std::string const name = AbstractName("stream-over");
    ServerProcess server({"--stream", name});
    ASSERT_TRUE(server.Ready());

    std::optional<std::string> const reply = StreamExchange(name, Request(LargestRequest + 1), 3);

    // Closed or reset, but never an answer.
    EXPECT_TRUE(!reply.has_value() || reply->empty()) << reply->size() << " bytes came back";
}

TEST(PacketRequest, UpToTheBoundIsEchoedAndBeyondItClosedWithoutReply) {
    std::string const name = AbstractName("packet-bound");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    for (std::size_t const size : {std::size_t{256}, std::size_t{257}, LargestRequest, LargestRequest + 1}) {
        SCOPED_TRACE(size);
        UniqueFd const socket = ConnectTo(name, SOCK_SEQPACKET);
        ASSERT_GE(socket.Get(), 0);
        std::string const request = Request(size);
        ASSERT_TRUE(SendAll(socket.Get(), request));

        std::optional<std::string> const reply = ReadToEnd(socket.Get());

        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(*reply == (size <= LargestRequest ? request : std::string()))
            << reply->size() << " bytes came back";
    }
}

TEST(ProgramOutput, LargerThanAPageIsTheWholeReply) {
    std::string const name = AbstractName("program-output");
    ServerProcess server({name, "--exec", "/bin/sh", "-c", "cat > /dev/null; head -c 40000 /dev/zero | tr '\\0' x"});
    ASSERT_TRUE(server.Ready());
    UniqueFd const socket = ConnectTo(name, SOCK_SEQPACKET);
    ASSERT_GE(socket.Get(), 0);
    ASSERT_TRUE(SendAll(socket.Get(), "give"));

    std::optional<std::string> const reply = ReadToEnd(socket.Get());

    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(*reply == std::string(40000, 'x')) << reply->size() << " bytes came back";
}

// Each exchange that fails on the server's side is one line on its standard
// error, so that its owner can tell why a client saw a close without a
// reply; an exchange that went well, none.
struct FailedExchangeCase {
    char const* Name;
    std::string Request;
    std::string Line;  // after "tarnek-server: no reply to a request on NAME: sh"; empty: none
};

void PrintTo(FailedExchangeCase const& c, std::ostream* os) {
    *os << c.Name;
}

class FailedExchange : public ::testing::TestWithParam<FailedExchangeCase> {};

TEST_P(FailedExchange, IsOneLineOnTheServersStandardError) {
    std::string const name = AbstractName("failed-exchange");
    ChildOptions options;
    options.Arguments = {TARNEK_SERVER_PATH, name, "--timeout", "1", "--exec", "sh", "-c",
                         "r=$(cat); case $r in fail) exit 3;; slow) sleep 5;; big) head -c 65537 /dev/zero;; "
                         "*) printf fine;; esac"};
    options.Output = OutputKind::Capture;
    options.Errors = ErrorKind::Capture;
    ChildProcess server(options);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on "));
    UniqueFd const socket = ConnectTo(name, SOCK_SEQPACKET);
    ASSERT_GE(socket.Get(), 0);
    ASSERT_TRUE(SendAll(socket.Get(), GetParam().Request));
    std::optional<std::string> const reply = ReadToEnd(socket.Get());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, GetParam().Line.empty() ? "fine" : "");

    ::kill(server.Pid(), SIGTERM);
    Outcome const stopped = server.Wait();
    std::string const line =
        GetParam().Line.empty() ? "" : "tarnek-server: no reply to a request on " + name + ": sh" + GetParam().Line + "\n";
    EXPECT_EQ(stopped.Errors, line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExchange,
    ::testing::Values(FailedExchangeCase{"ProgramFailed", "fail", " failed (it did not exit with status 0)"},
                      FailedExchangeCase{"KilledAtTheTimeout", "slow", " took longer than --timeout (1 s) and was ended"},
                      FailedExchangeCase{"OutputOverItsCap", "big",
                                         " wrote more than 65536 bytes, the most a reply may hold"},
                      FailedExchangeCase{"ReplySent", "other", ""}),
    [](auto const& p) { return std::string(p.param.Name); });

// A program that cannot be found or run is told at the start: the server
// does not serve (exit 1) instead of failing every request.
TEST(ExecProgram, ThatCannotBeRunIsRefusedAtTheStart) {
    TempDirectory dir;
    WriteWholeFile(dir.File("not-runnable"), "#!/bin/sh\n");
    struct Case {
        std::string Program;
        std::string Reason;
    };
    for (Case const& c : std::vector<Case>{{"no-such-program-here", "no such program in any directory of PATH"},
                                           {dir.File("not-runnable"), "permission denied"},
                                           {dir.File("missing"), "no such file or directory"},
                                           {dir.Path(), "permission denied"}}) {
        ChildOptions options;
        options.Arguments = {TARNEK_SERVER_PATH, AbstractName("exec-check"), "--exec", c.Program};
        Outcome const run = RunChild(options);
        EXPECT_EQ(run.ExitCode, 1) << c.Program;
        EXPECT_EQ(run.Output, "") << "it never listened";
        EXPECT_EQ(run.Errors, "tarnek-server: unable to run " + c.Program + ": " + c.Reason + "\n");
    }
    // Found along PATH, as posix_spawnp finds it.
    ServerProcess found({AbstractName("exec-found"), "--exec", "true"});
    EXPECT_TRUE(found.Ready());
}

// Built with the sanitizers, the server carries its run-time's own
// allocator, whose size says nothing about the server's.
#ifdef TARNEK_SANITIZED
constexpr bool MemoryIsTheirs = false;
#else
constexpr bool MemoryIsTheirs = true;
#endif

TEST(StreamConnections, GiveTheirMemoryBackWhenTheyEnd) {
    if (!MemoryIsTheirs)
        GTEST_SKIP() << "the sanitizers' allocator keeps what it likes";
    constexpr int Held = 500;
    std::string const name = AbstractName("stream-memory");
    ServerProcess server({"--stream", name});
    ASSERT_TRUE(server.Ready());
    long const before = StatusKilobytes(server.Pid(), "VmRSS");
    ASSERT_GT(before, 0);
    std::string const request = Request(LargestRequest);

    std::vector<UniqueFd> sockets;
    for (int i = 0; i < Held; ++i) {
        sockets.push_back(ConnectTo(name, SOCK_STREAM));
        ASSERT_GE(sockets.back().Get(), 0);
        ASSERT_TRUE(SendAll(sockets.back().Get(), request));
    }
    // Every request is in the server once each connection has its reply.
    for (UniqueFd const& socket : sockets) {
        ASSERT_EQ(::shutdown(socket.Get(), SHUT_WR), 0);
        std::optional<std::string> const reply = ReadToEnd(socket.Get());
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->size(), request.size());
    }
    long const peak = StatusKilobytes(server.Pid(), "VmHWM");
    long const after = StatusKilobytes(server.Pid(), "VmRSS");

    // 500 requests of 64 KiB are 32 MB; a few MB left would be the
    // allocator's, not theirs (the server that kept its buffers on the heap
    // kept about 17 MB here).
    EXPECT_GT(peak - before, 16 * 1024) << "the requests were never held at once";
    EXPECT_LT(after - before, 4 * 1024) << "VmRSS " << before << " kB before, " << after << " kB after, peak "
                                        << peak << " kB";
}

}  // namespace
}  // namespace tarnek::test
