// tarnek-server's sessions: a packet connection is answered request after
// request until the client hangs up or stays idle for --timeout; with
// --exec the program runs once for each request. The client here is the
// test itself, speaking to the socket directly, so that it counts what one
// connection sees.

#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/UniqueFd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

UniqueFd ConnectPacket(std::string const& name) {
    PipeAddress address{};
    EXPECT_EQ(MapPipeName(name, address), PipeAddressKind::Abstract);
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(socket.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length), 0)
        << std::strerror(errno);
    return socket;
}

// The next message, or nullopt-like "<closed>" when the server closed, or
// "<silent>" when nothing came within `wait`.
std::string NextMessage(int fd, std::chrono::milliseconds wait = std::chrono::milliseconds(Watchdog)) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1)
        return "<silent>";
    char buffer[1024];
    ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0)
        return std::string("<failed: ") + std::strerror(errno) + ">";
    if (got == 0)
        return "<closed>";  // no empty replies in these cases
    return {buffer, static_cast<std::size_t>(got)};
}

void Send(int fd, std::string_view request) {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()))
        << std::strerror(errno);
}

TEST(ServerSession, AnswersEveryRequestOfOneConnectionInOrder) {
    std::string const name = AbstractName("session-echo");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    UniqueFd const connection = ConnectPacket(name);
    // One at a time, then three queued before any reply is read.
    for (std::string_view const request : {"first", "second"}) {
        Send(connection.Get(), request);
        EXPECT_EQ(NextMessage(connection.Get()), request);
    }
    for (std::string_view const request : {"a", "bb", "ccc"})
        Send(connection.Get(), request);
    for (std::string_view const request : {"a", "bb", "ccc"})
        EXPECT_EQ(NextMessage(connection.Get()), request);
    // Nothing more than was asked for.
    EXPECT_EQ(NextMessage(connection.Get(), 200ms), "<silent>");
    // A hang-up ends the session alone: the server goes on serving.
    UniqueFd const other = ConnectPacket(name);
    Send(other.Get(), "after");
    EXPECT_EQ(NextMessage(other.Get()), "after");
}

TEST(ServerSession, RunsTheProgramOnceForEachRequest) {
    TempDirectory dir;
    std::string const name = AbstractName("session-exec");
    ServerProcess server({"--timeout", "5", name, "--exec", "sh", "-c", "echo run >> calls; tr a-z A-Z"}, dir.Path());
    ASSERT_TRUE(server.Ready());
    UniqueFd const connection = ConnectPacket(name);
    for (std::string_view const request : {"one", "two", "three"}) {
        Send(connection.Get(), request);
        std::string upper(request);
        for (char& c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(NextMessage(connection.Get()), upper);
    }
    EXPECT_EQ(ReadWholeFile(dir.File("calls")), "run\nrun\nrun\n");
}

TEST(ServerSession, IdleSessionIsClosedAfterTheTimeout) {
    std::string const name = AbstractName("session-idle");
    ServerProcess server({"--timeout", "1", name});
    ASSERT_TRUE(server.Ready());
    UniqueFd const connection = ConnectPacket(name);
    Send(connection.Get(), "ping");
    ASSERT_EQ(NextMessage(connection.Get()), "ping");
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(NextMessage(connection.Get(), 5s), "<closed>");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms) << "closed before it was idle for --timeout";
}

TEST(ServerSession, StreamConnectionStillEndsWithItsOneReply) {
    // A stream request ends with the client's end of writing: nothing can
    // follow it on that connection.
    TempDirectory dir;
    std::string const path = dir.File("echo.sock");
    ServerProcess server({"--stream", path});
    ASSERT_TRUE(server.Ready());
    PipeAddress address{};
    ASSERT_EQ(MapPipeName(path, address), PipeAddressKind::Path);
    UniqueFd const connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(connection.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length), 0);
    Send(connection.Get(), "whole");
    ASSERT_EQ(::shutdown(connection.Get(), SHUT_WR), 0);
    EXPECT_EQ(NextMessage(connection.Get()), "whole");
    EXPECT_EQ(NextMessage(connection.Get()), "<closed>");
}

}  // namespace
}  // namespace tarnek::test
