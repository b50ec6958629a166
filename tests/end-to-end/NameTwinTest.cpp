// An abstract name is looked up by name and socket type together: while one
// socket type serves a name, another user can bind the other type under the
// same name. Neither our server nor our client lets that user in: the
// server holds the other type's address itself, and the client sends
// nothing when both types answer under different users.

#include "platform/posix/names/PipeAddress.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t OtherUser = 65534;

std::string WhyNoOtherUser() {
    if (::geteuid() != 0)
        return "not running as root, so there is no second user to become";
    return {};
}

// A socket of `type` at `name` in a process of its own, run as `user`: it
// binds and listens, takes one connection, answers it with "forged", and
// reports what that connection sent before its end.
class ListenerOfUser {
public:
    ListenerOfUser(std::string const& name, int type, uid_t user) {
        PipeAddress address{};
        MapPipeName(name, address);
        int ready[2];
        int report[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
                ::_exit(100);
            int const listener = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            char const bound =
                ::bind(listener, reinterpret_cast<sockaddr const*>(&address.Address), address.Length) == 0 &&
                ::listen(listener, 4) == 0;
            (void)!::write(ready[1], &bound, 1);
            pollfd waiting{listener, POLLIN, 0};
            if (!bound || ::poll(&waiting, 1, 20000) != 1)
                ::_exit(0);
            int const connection = ::accept(listener, nullptr, nullptr);
            char received[256];
            pollfd readable{connection, POLLIN, 0};
            ssize_t const length =
                ::poll(&readable, 1, 5000) == 1 ? ::recv(connection, received, sizeof received, 0) : 0;
            if (length > 0)
                (void)!::write(report[1], received, static_cast<std::size_t>(length));
            (void)::send(connection, "forged", 6, MSG_NOSIGNAL);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report[1]);
        report_.Reset(report[0]);
        char bound = 0;
        bound_ = ::read(ready[0], &bound, 1) == 1 && bound == 1;
        ::close(ready[0]);
    }
    ListenerOfUser(ListenerOfUser const&) = delete;
    ListenerOfUser& operator=(ListenerOfUser const&) = delete;
    ~ListenerOfUser() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool Bound() const { return bound_; }

    // What the one connection sent: read until the process ends, or for a
    // few seconds when nothing connected.
    std::string Received() {
        std::string bytes;
        for (;;) {
            pollfd readable{report_.Get(), POLLIN, 0};
            char chunk[256];
            ssize_t length = 0;
            if (::poll(&readable, 1, 5000) != 1 || (length = ::read(report_.Get(), chunk, sizeof chunk)) <= 0)
                return bytes;
            bytes.append(chunk, static_cast<std::size_t>(length));
        }
    }

private:
    pid_t pid_ = -1;
    UniqueFd report_;
    bool bound_ = false;
};

// A stream service of the test's own user at `name`, answering each
// connection with "genuine" once the request has ended.
class OwnStreamService {
public:
    explicit OwnStreamService(std::string const& name) {
        PipeAddress address{};
        MapPipeName(name, address);
        listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length) != 0 ||
            ::listen(listener_.Get(), 4) != 0)
            listener_.Reset();
        thread_ = std::thread([this] { Serve(); });
    }
    OwnStreamService(OwnStreamService const&) = delete;
    OwnStreamService& operator=(OwnStreamService const&) = delete;
    ~OwnStreamService() {
        stop_ = true;
        thread_.join();
    }
    bool Listening() const { return listener_.IsOpen(); }

private:
    void Serve() {
        while (!stop_ && listener_.IsOpen()) {
            pollfd waiting{listener_.Get(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) != 1)
                continue;
            UniqueFd const connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            char request[256];
            pollfd readable{connection.Get(), POLLIN, 0};
            while (::poll(&readable, 1, 2000) == 1 && ::recv(connection.Get(), request, sizeof request, 0) > 0) {
            }
            (void)::send(connection.Get(), "genuine", 7, MSG_NOSIGNAL);
        }
    }

    UniqueFd listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string AtName(std::string_view stem) {
    return "@" + UniqueName(stem);
}

// ---------------------------------------------------------------------------
// The client, against a stream service and a packet socket at one name.

struct ClientCase {
    char const* Name;
    bool AtForm;          // @name, else \PIPE\name
    bool StreamService;   // a stream service of our own user listens at the name too
    bool PacketOfOther;   // the packet socket is another user's (else our own user's)
    bool Sent;            // the request reaches the packet socket
};

void PrintTo(ClientCase const& c, std::ostream* os) { *os << c.Name; }

class TwinClient : public ::testing::TestWithParam<ClientCase> {};

constexpr std::string_view TwinExplanation =
    ": sockets of both kinds hold this name, under different users, and nothing tells which one is the server: "
    "nothing was sent (result 5)\n";

TEST_P(TwinClient, SendsOnlyWhereNoOtherUserTwinsTheName) {
    ClientCase const& c = GetParam();
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    if (!TARNEK_HAVE_ABSTRACT_SOCKETS)
        GTEST_SKIP() << "this build has no abstract names";
    std::string const name = c.AtForm ? AtName("twin") : AbstractName("twin");
    std::optional<OwnStreamService> service;
    if (c.StreamService) {
        service.emplace(name);
        ASSERT_TRUE(service->Listening());
    }
    ListenerOfUser packet(name, SOCK_SEQPACKET, c.PacketOfOther ? OtherUser : ::geteuid());
    ASSERT_TRUE(packet.Bound());

    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-c", "secret", name};
    options.WatchdogLimit = 10s;
    Outcome const client = RunChild(options);
    if (c.Sent) {
        EXPECT_EQ(client.ExitCode, 0) << Visible(client.Errors);
        EXPECT_EQ(Visible(client.Output), Visible("forged\n"));
        EXPECT_EQ(packet.Received(), "secret");
    } else {
        EXPECT_EQ(client.ExitCode, 3);
        EXPECT_EQ(Visible(client.Output), "");
        EXPECT_EQ(Visible(client.Errors), Visible("tarnek: " + name + std::string(TwinExplanation)));
        EXPECT_EQ(packet.Received(), "") << "the request reached the other user's socket";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwinClient,
    ::testing::Values(ClientCase{"AtNameTwinnedByOtherUser", true, true, true, false},
                      ClientCase{"PipeNameTwinnedByOtherUser", false, true, true, false},
                      ClientCase{"BothOfOneUser", true, true, false, true},
                      ClientCase{"PacketOfOtherUserAlone", true, false, true, true}),
    [](::testing::TestParamInfo<ClientCase> const& instance) { return std::string(instance.param.Name); });

// ---------------------------------------------------------------------------
// The server holds the other type's address of the name it serves.

struct ServerCase {
    char const* Name;
    bool Stream;  // served with --stream
    bool AtForm;
};

void PrintTo(ServerCase const& c, std::ostream* os) { *os << c.Name; }

class TwinServer : public ::testing::TestWithParam<ServerCase> {
protected:
    std::string Served() const { return GetParam().AtForm ? AtName("held") : AbstractName("held"); }
    std::vector<std::string> Arguments(std::string const& name) const {
        std::vector<std::string> arguments{name};
        if (GetParam().Stream)
            arguments.push_back("--stream");
        return arguments;
    }
    int OtherType() const { return GetParam().Stream ? SOCK_SEQPACKET : SOCK_STREAM; }
    // How the client names it: a \PIPE\ name is tried as a packet socket
    // alone, so a stream served under one is reached as its exact @name.
    std::string Reached(std::string const& name) const {
        if (!GetParam().Stream || GetParam().AtForm)
            return name;
        std::string exact = "@" + name;
        for (char& c : exact)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        return exact;
    }
};

TEST_P(TwinServer, NoOtherUserCanTakeTheOtherType) {
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    if (!TARNEK_HAVE_ABSTRACT_SOCKETS)
        GTEST_SKIP() << "this build has no abstract names";
    std::string const name = Served();
    ServerProcess server(Arguments(name));
    ASSERT_TRUE(server.Ready());
    ListenerOfUser twin(name, OtherType(), OtherUser);
    EXPECT_FALSE(twin.Bound()) << "another user bound the other type of the served name";

    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-c", "hello", Reached(name)};
    options.WatchdogLimit = 10s;
    Outcome const client = RunChild(options);
    EXPECT_EQ(client.ExitCode, 0) << Visible(client.Errors);
    EXPECT_EQ(Visible(client.Output), Visible("hello\n"));
}

TEST_P(TwinServer, RefusesToStartWhereTheOtherTypeIsTaken) {
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    if (!TARNEK_HAVE_ABSTRACT_SOCKETS)
        GTEST_SKIP() << "this build has no abstract names";
    std::string const name = Served();
    ListenerOfUser twin(name, OtherType(), OtherUser);
    ASSERT_TRUE(twin.Bound());
    ChildOptions options;
    options.Arguments = {TARNEK_SERVER_PATH};
    for (std::string const& argument : Arguments(name))
        options.Arguments.push_back(argument);
    options.WatchdogLimit = 10s;
    Outcome const server = RunChild(options);
    EXPECT_EQ(server.ExitCode, 1);
    EXPECT_EQ(Visible(server.Output), "");
    EXPECT_EQ(Visible(server.Errors),
              Visible("tarnek-server: unable to bind " + name + ": a socket of the other type holds the name\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwinServer,
    ::testing::Values(ServerCase{"StreamAtName", true, true}, ServerCase{"PacketAtName", false, true},
                      ServerCase{"PacketPipeName", false, false}, ServerCase{"StreamPipeName", true, false}),
    [](::testing::TestParamInfo<ServerCase> const& instance) { return std::string(instance.param.Name); });

}  // namespace
}  // namespace tarnek::test
