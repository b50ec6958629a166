// One user floods an --any-user tarnek-server with connections that never
// send anything, opening a new one as each is closed, while the server's
// own user and a second, well-behaved user each run a session: both must
// get every answer, and the flood must hold no more than its share of the
// server's descriptors. With and without --exec, at the usual descriptor
// limit and at a lowered one. Then the share's parts one at a time: the
// oldest idle connection of a user over its share goes first, and another
// user's connection has a short deadline for its first message. These need
// root to become other users and are skipped without it, and in a build that
// cannot tell users apart (no SO_PEERCRED), where every connection counts as
// one other user instead (the last test).

#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t Flooder = 65534;
constexpr uid_t Polite = 65533;
constexpr int Commands = 18;
constexpr int Rounds = 3;

// What the flooding child has done, in memory shared with the test.
struct FloodCounters {
    std::atomic<long> Opened{0};  // connections made (queued or accepted)
    std::atomic<long> Closed{0};  // ... that the server has closed since
};

std::string UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    });
    return text;
}

// The flood, in a child that has become the flooding user; it runs until
// killed. It keeps `count` connections to the abstract `name` open, never
// sends, and replaces each one the server closes at once.
[[noreturn]] void RunFlood(std::string const& name, int count, FloodCounters* counters) {
    rlimit const room{static_cast<rlim_t>(count) + 64, static_cast<rlim_t>(count) + 64};
    if (::setrlimit(RLIMIT_NOFILE, &room) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(Flooder, Flooder, Flooder) != 0 || ::setresuid(Flooder, Flooder, Flooder) != 0)
        ::_exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const upper = UpperCase(name);
    upper.copy(address.sun_path + 1, upper.size());
    auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + upper.size());
    std::vector<pollfd> held(static_cast<std::size_t>(count), pollfd{-1, POLLIN, 0});
    for (;;) {
        for (pollfd& one : held) {
            if (one.fd >= 0)
                continue;
            int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                ::_exit(3);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
                one.fd = fd;
                ++counters->Opened;
            } else {
                ::close(fd);  // the queue is full: try again next turn
            }
        }
        if (::poll(held.data(), held.size(), 20) < 0)
            ::_exit(4);
        for (pollfd& one : held) {
            if (one.fd >= 0 && one.revents != 0) {
                ::close(one.fd);
                one.fd = -1;
                ++counters->Closed;
            }
            one.revents = 0;
        }
    }
}

std::vector<std::string> AsUser(uid_t user, std::vector<std::string> command) {
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                     "--regid=" + std::to_string(user), "--clear-groups"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

// A session of Commands commands and quit, through the real client; as
// `user` when given.
Outcome RunSession(std::string const& name, std::optional<uid_t> user) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, name};
    if (user)
        options.Arguments = AsUser(*user, options.Arguments);
    for (int i = 1; i <= Commands; ++i)
        options.InputBytes += "ask " + std::to_string(i) + "\r\n";
    options.InputBytes += "quit\r\n";
    options.Input = InputKind::Bytes;
    options.WatchdogLimit = 20s;
    return RunChild(options);
}

std::string AllAnswered() {
    std::string transcript;
    for (int i = 1; i <= Commands; ++i)
        transcript += Answered("ask " + std::to_string(i));
    return transcript + Answered("quit");
}

// Why the flood cannot be tried here, or empty when it can.
std::string WhyNoFlood() {
    if (::geteuid() != 0)
        return "not running as root, so there are no other users to become";
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        return "setpriv (util-linux) is not installed";
    ChildOptions probe;
    probe.Arguments = AsUser(Polite, {TARNEK_CLIENT_PATH});
    if (Outcome const run = RunChild(probe); !run.Exited || run.ExitCode != 1)
        return "the client cannot be run by uid " + std::to_string(Polite) + " from where it was built";
    return {};
}

struct FloodCase {
    char const* Name;
    bool Exec;
    unsigned long DescriptorLimit;                 // the server's
    int Connections;                               // the flood's
    std::size_t MostDescriptors;                   // the server may hold during the flood
};

void PrintTo(FloodCase const& c, std::ostream* os) { *os << c.Name; }

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, LeavesTheOwnerAndAnotherUserEveryAnswer) {
    FloodCase const& c = GetParam();
    if (std::string const why = WhyNoFlood(); !why.empty())
        GTEST_SKIP() << "no flood: " << why;
    if (!TARNEK_HAVE_SO_PEERCRED)
        GTEST_SKIP() << "this build cannot tell the owner from the flood (no SO_PEERCRED)";
    std::string const name = AbstractName("flood");
    ChildOptions serverOptions;
    serverOptions.Arguments = {TARNEK_SERVER_PATH, "--any-user", name};
    if (c.Exec)
        serverOptions.Arguments.insert(serverOptions.Arguments.end(), {"--exec", "cat"});
    serverOptions.DescriptorLimit = c.DescriptorLimit;
    serverOptions.WatchdogLimit = 120s;
    ChildProcess server(serverOptions);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on"));

    void* const shared = ::mmap(nullptr, sizeof(FloodCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* const counters = new (shared) FloodCounters;
    pid_t const flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0)
        RunFlood(name, c.Connections, counters);

    // The flood is on once every connection has been made and the server
    // has begun to close them.
    auto const floodDeadline = std::chrono::steady_clock::now() + 20s;
    while ((counters->Opened < c.Connections || counters->Closed < c.Connections / 4) &&
           std::chrono::steady_clock::now() < floodDeadline)
        std::this_thread::sleep_for(10ms);
    bool const flooding = counters->Opened >= c.Connections && counters->Closed >= c.Connections / 4;

    std::size_t mostHeld = 0;
    int ownerAnswered = 0;
    int politeAnswered = 0;
    for (int round = 0; flooding && round < Rounds; ++round) {
        Outcome const owner = RunSession(name, std::nullopt);
        mostHeld = std::max(mostHeld, OpenDescriptors(server.Pid()).size());
        Outcome const polite = RunSession(name, Polite);
        mostHeld = std::max(mostHeld, OpenDescriptors(server.Pid()).size());
        EXPECT_EQ(Visible(owner.Output), Visible(AllAnswered())) << "round " << round << ": the server's own user";
        EXPECT_EQ(Visible(polite.Output), Visible(AllAnswered())) << "round " << round << ": the other user";
        ownerAnswered += owner.Output == AllAnswered();
        politeAnswered += polite.Output == AllAnswered();
    }
    long const opened = counters->Opened;
    long const closed = counters->Closed;
    ::kill(flooder, SIGKILL);
    ::waitpid(flooder, nullptr, 0);
    ::munmap(shared, sizeof(FloodCounters));
    std::cout << c.Name << ": flood opened " << opened << ", server closed " << closed << "; sessions answered in full: "
              << ownerAnswered << " of " << Rounds << " own, " << politeAnswered << " of " << Rounds
              << " other; most descriptors held " << mostHeld << "\n";
    ASSERT_TRUE(flooding) << "the flood never got going: opened " << opened << ", closed " << closed;
    EXPECT_LE(mostHeld, c.MostDescriptors) << "the flood held more than its share";

    ::kill(server.Pid(), SIGTERM);
    Outcome const end = server.Wait();
    EXPECT_TRUE(end.Exited && end.ExitCode == 0) << "the server did not stop cleanly";
}

// The server starts with about 7 descriptors, and a usual limit is 1024.
// The flood's share is 32 connections by default, one descriptor each while
// they send nothing; the rest is room for the sessions and for connections
// between being accepted and closed. At a limit of 64 descriptors the other
// users together get three quarters of the room, and the server must never
// reach the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Flood,
    ::testing::Values(FloodCase{"Echo", false, 1024, 1100, 7 + 32 + 16},
                      FloodCase{"Exec", true, 1024, 300, 7 + 32 + 16},
                      FloodCase{"EchoAtALowDescriptorLimit", false, 64, 300, 63},
                      FloodCase{"ExecAtALowDescriptorLimit", true, 64, 200, 63}),
    [](::testing::TestParamInfo<FloodCase> const& instance) { return std::string(instance.param.Name); });

// A connection to the abstract `name` made as `user` (the effective user
// id is what the server sees), then back to root; or, for a name that is a
// path, a stream connection to that socket file.
UniqueFd ConnectAs(uid_t user, std::string const& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool const path = name.starts_with("/");
    std::string const spelled = path ? name : UpperCase(name);
    spelled.copy(address.sun_path + (path ? 0 : 1), spelled.size());
    auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + spelled.size());
    UniqueFd socket(::socket(AF_UNIX, (path ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC, 0));
    if (::seteuid(user) != 0)
        return {};
    int const connected = ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), length);
    if (::seteuid(0) != 0 || connected != 0)
        return {};
    return socket;
}

// Whether the server has closed the connection within `limit`.
bool ClosedWithin(UniqueFd const& socket, std::chrono::milliseconds limit) {
    pollfd one{socket.Get(), POLLIN, 0};
    return ::poll(&one, 1, static_cast<int>(limit.count())) == 1 && (one.revents & (POLLHUP | POLLERR)) != 0;
}

bool Echoes(UniqueFd const& socket, std::string_view request) {
    if (::send(socket.Get(), request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
        return false;
    pollfd one{socket.Get(), POLLIN, 0};
    if (::poll(&one, 1, 5000) != 1)
        return false;
    char reply[64];
    ssize_t const got = ::recv(socket.Get(), reply, sizeof reply, 0);
    return got >= 0 && std::string_view(reply, static_cast<std::size_t>(got)) == request;
}

// What a stream connection receives until the server ends it (the end of
// the reply, or a connection turned away), waiting at most 5 s for each piece.
std::string StreamReply(UniqueFd const& socket) {
    std::string reply;
    char piece[64];
    pollfd one{socket.Get(), POLLIN, 0};
    while (::poll(&one, 1, 5000) == 1) {
        ssize_t const got = ::recv(socket.Get(), piece, sizeof piece, 0);
        if (got <= 0)
            break;
        reply.append(piece, static_cast<std::size_t>(got));
    }
    return reply;
}

class Share : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "not running as root, so there are no other users to become";
        if (!TARNEK_HAVE_SO_PEERCRED)
            GTEST_SKIP() << "this build cannot tell users apart (no SO_PEERCRED)";
    }
};

TEST_F(Share, AUserOverItsShareLosesItsOldestIdleConnectionAndTheOwnerNone) {
    std::string const name = AbstractName("share");
    ServerProcess server({"--any-user", "--max-per-user", "2", "--timeout", "30", name});
    ASSERT_TRUE(server.Ready());
    UniqueFd const own = ConnectAs(0, name);
    UniqueFd const first = ConnectAs(Flooder, name);
    UniqueFd const second = ConnectAs(Flooder, name);
    UniqueFd const third = ConnectAs(Flooder, name);
    ASSERT_TRUE(own.IsOpen() && first.IsOpen() && second.IsOpen() && third.IsOpen());
    EXPECT_TRUE(ClosedWithin(first, 5000ms)) << "the oldest idle connection was kept over the share";
    EXPECT_FALSE(ClosedWithin(second, 100ms));
    EXPECT_FALSE(ClosedWithin(third, 0ms));
    EXPECT_FALSE(ClosedWithin(own, 0ms)) << "the server's own user lost a connection to another's";
    // Another user is no one else's share; and those kept are served.
    UniqueFd const other = ConnectAs(Polite, name);
    EXPECT_TRUE(Echoes(other, "other"));
    EXPECT_TRUE(Echoes(third, "third"));
    EXPECT_TRUE(Echoes(second, "second"));
    EXPECT_TRUE(Echoes(own, "own"));
}

// Another user's connection must send within 2 s, the server's own has the
// whole --timeout.
TEST_F(Share, AnotherUsersFirstMessageHasTheShortDeadline) {
    std::string const name = AbstractName("first");
    ServerProcess server({"--any-user", "--timeout", "30", name});
    ASSERT_TRUE(server.Ready());
    auto const start = std::chrono::steady_clock::now();
    UniqueFd const own = ConnectAs(0, name);
    UniqueFd const guest = ConnectAs(Flooder, name);
    ASSERT_TRUE(own.IsOpen() && guest.IsOpen());
    ASSERT_TRUE(ClosedWithin(guest, 15000ms)) << "no short deadline: still open after 15 s";
    auto const waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1900ms) << "closed before its 2 s were up";
    EXPECT_FALSE(ClosedWithin(own, 0ms)) << "the server's own user got the short deadline";
    EXPECT_TRUE(Echoes(own, "own"));
}

// On a stream socket the short deadline is for the first bytes: a request
// that has begun has the whole --timeout for the rest.
TEST_F(Share, AnotherUsersStreamRequestOnceBegunHasTheWholeTimeout) {
    TempDirectory directory;
    ASSERT_EQ(::chmod(directory.Path().c_str(), 0755), 0);
    std::string const path = directory.File("first.sock");
    ServerProcess server({"--stream", "--any-user", "--timeout", "30", path});
    ASSERT_TRUE(server.Ready());
    UniqueFd const begun = ConnectAs(Flooder, path);
    UniqueFd const idle = ConnectAs(Flooder, path);
    ASSERT_TRUE(begun.IsOpen() && idle.IsOpen());
    ASSERT_EQ(::send(begun.Get(), "half", 4, 0), 4);
    ASSERT_TRUE(ClosedWithin(idle, 15000ms)) << "no short deadline for the first bytes";
    EXPECT_FALSE(ClosedWithin(begun, 500ms)) << "a begun request got the short deadline";
    ASSERT_EQ(::send(begun.Get(), " and half", 9, 0), 9);
    ASSERT_EQ(::shutdown(begun.Get(), SHUT_WR), 0);
    EXPECT_EQ(StreamReply(begun), "half and half");
}

// Many users, each with a stream request begun and never finished, fill the
// room of all other users together: a begun request is no claim to keep it.
// A newcomer must still get in, at the cost of the oldest unfinished request
// of whoever holds the most, and be answered.
TEST_F(Share, BegunRequestsOfManyUsersDoNotLockOutAnother) {
    TempDirectory directory;
    ASSERT_EQ(::chmod(directory.Path().c_str(), 0755), 0);
    std::string const path = directory.File("many.sock");
    ChildOptions serverOptions;
    serverOptions.Arguments = {TARNEK_SERVER_PATH, "--stream", "--any-user", "--max-per-user", "1",
                               "--timeout", "30", path};
    serverOptions.DescriptorLimit = 32;  // room for about 18 connections of other users
    serverOptions.WatchdogLimit = 60s;
    ChildProcess server(serverOptions);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on"));
    constexpr uid_t FirstFlooder = 61000;
    std::vector<UniqueFd> begun;
    for (uid_t user = FirstFlooder; user < FirstFlooder + 40; ++user) {
        begun.push_back(ConnectAs(user, path));
        ASSERT_TRUE(begun.back().IsOpen());
        ASSERT_EQ(::send(begun.back().Get(), "h", 1, 0), 1);
    }
    std::this_thread::sleep_for(300ms);  // all of them accepted, as many as fit kept
    UniqueFd const newcomer = ConnectAs(Polite, path);
    ASSERT_TRUE(newcomer.IsOpen());
    ASSERT_EQ(::send(newcomer.Get(), "polite", 6, 0), 6);
    ASSERT_EQ(::shutdown(newcomer.Get(), SHUT_WR), 0);
    EXPECT_EQ(StreamReply(newcomer), "polite") << "a user was turned away while others held only begun requests";
    UniqueFd const own = ConnectAs(0, path);
    ASSERT_TRUE(own.IsOpen());
    EXPECT_FALSE(ClosedWithin(own, 200ms)) << "the server's own user was turned away";
}

// Where the server cannot tell users apart, --any-user counts every
// connection as one and the same other user: its share bounds them all, and
// the oldest idle one makes way for a newcomer. Where it can, the server's
// own user is never counted, and keeps every connection.
TEST(OneOtherUser, OnlyWhereUsersCannotBeToldApartDoesTheOwnerHaveAShare) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not running as root: ConnectAs changes the effective user";
    TempDirectory directory;
    std::string const path = directory.File("one.sock");
    ServerProcess server({"--stream", "--any-user", "--max-per-user", "2", "--timeout", "30", path});
    ASSERT_TRUE(server.Ready());
    UniqueFd const first = ConnectAs(0, path);
    UniqueFd const second = ConnectAs(0, path);
    UniqueFd const third = ConnectAs(0, path);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen() && third.IsOpen());
    // Answered, the third has been admitted: whatever made way for it is gone.
    ASSERT_EQ(::send(third.Get(), "third", 5, 0), 5);
    ASSERT_EQ(::shutdown(third.Get(), SHUT_WR), 0);
    EXPECT_EQ(StreamReply(third), "third");
    bool const firstClosed = ClosedWithin(first, 0ms);
    EXPECT_EQ(firstClosed, !TARNEK_HAVE_SO_PEERCRED)
        << (firstClosed ? "the owner lost a connection though the server knows who it is"
                        : "over the share of the one other user, the oldest idle connection was kept");
    ASSERT_EQ(::send(second.Get(), "second", 6, 0), 6);
    ASSERT_EQ(::shutdown(second.Get(), SHUT_WR), 0);
    EXPECT_EQ(StreamReply(second), "second");
}

}  // namespace
}  // namespace tarnek::test
