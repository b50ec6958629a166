// Descriptors passed along a socket (SCM_RIGHTS) cannot hold up tarnek-server
// or tarnek. The weapon is a TCP socket whose close waits out its linger
// time: connected on 127.0.0.1 to a listener that never accepts, its send
// buffer full, SO_LINGER {1, 30}. Whoever lets its last reference go waits
// there for 30 seconds, unless it is a process on its way out.
//
// Each attack runs twice: on this kernel, which refuses passed descriptors
// (SO_PASSRIGHTS), and with the option taken away by a preloaded library
// (support/WithoutPassRights.c), as on a kernel before 6.16, where they do
// arrive. The victim is stopped (SIGSTOP) while the weapon is sent and the
// sender lets its own reference go, so that the victim's is the last.

#include "platform/posix/names/PipeAddress.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int LingerSeconds = 30;
// What "at once" means here: far below the linger time, far above a busy
// machine's delays.
constexpr auto AtOnce = 5s;
constexpr uid_t OtherUser = 65534;

// Whether this kernel has SO_PASSRIGHTS at all.
bool KernelRefusesDescriptors() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    int const off = 0;
    bool const has = ::setsockopt(pair[0], SOL_SOCKET, 83, &off, sizeof off) == 0;
    ::close(pair[0]);
    ::close(pair[1]);
    return has;
}

// The weapon. Our own reference is let go with Drop (after sending it, while
// the victim is stopped); one never sent is defused first (SO_LINGER {1, 0}:
// reset at once) and closed here.
class LingeringSocket {
public:
    LingeringSocket() {
        listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int const small = 4096;
        ::setsockopt(listener_.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.Get(), 1) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ::setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        if (::connect(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        // Fill everything between us and the peer that never reads.
        ::fcntl(socket_.Get(), F_SETFL, O_NONBLOCK);
        std::vector<char> const block(65536, 'x');
        for (auto const until = Clock::now() + 5s; Clock::now() < until;) {
            if (::send(socket_.Get(), block.data(), block.size(), MSG_NOSIGNAL) < 0) {
                if (errno != EAGAIN)
                    return;
                std::this_thread::sleep_for(20ms);  // once more: the peer's window may still open
                if (::send(socket_.Get(), block.data(), block.size(), MSG_NOSIGNAL) < 0 && errno == EAGAIN)
                    break;
            }
        }
        linger const wait{1, LingerSeconds};
        ::setsockopt(socket_.Get(), SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
        int unsent = 0;
        armed_ = ::ioctl(socket_.Get(), SIOCOUTQ, &unsent) == 0 && unsent > 0;
    }
    LingeringSocket(LingeringSocket const&) = delete;
    LingeringSocket& operator=(LingeringSocket const&) = delete;
    ~LingeringSocket() { Defuse(); }

    // It has unsent data and lingers: its close would wait.
    bool Armed() const { return armed_; }
    int Get() const { return socket_.Get(); }
    void Drop() { socket_.Reset(); }

private:
    void Defuse() {
        if (!socket_.IsOpen())
            return;
        linger const abort{1, 0};
        ::setsockopt(socket_.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        socket_.Reset();
    }

    UniqueFd listener_;  // closed last: resets the connection if it still lingers somewhere
    UniqueFd socket_;
    bool armed_ = false;
};

// sendmsg of `bytes` with `passed` attached: 0, or the errno it failed with.
int SendWithDescriptor(int socket, std::string_view bytes, int passed) {
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* const header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) < 0 ? errno : 0;
}

UniqueFd ConnectTo(std::string const& name, int type) {
    PipeAddress address{};
    MapPipeName(name, address);
    UniqueFd socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (::connect(socket.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length) != 0)
        socket.Reset();
    return socket;
}

// The program with the preloaded library that takes SO_PASSRIGHTS away, or as it is.
std::vector<std::string> Command(bool withoutOption, std::vector<std::string> command) {
    if (!withoutOption)
        return command;
    command.insert(command.begin(), {"/usr/bin/env", "LD_PRELOAD=" TARNEK_WITHOUT_PASS_RIGHTS});
    return command;
}

std::string WhyNoOtherUser() {
    if (::geteuid() != 0)
        return "not running as root, so there is no second user to become";
    return {};
}

// ---------------------------------------------------------------------------
// The server: it must answer another client at once and stop at once, after
// each way of bringing it the weapon.

enum class Carrier {
    Request,         // the request message carries it
    QueuedBehind,    // a second message after the request, never read
    RefusedUser,     // another user's request carries it (root only)
    StreamRequest,   // the bytes of a --stream request carry it
};

struct ServerCase {
    char const* Name;
    Carrier How;
    bool WithoutOption;
    // Several at once: none of them waits on another.
    int Weapons = 1;
};

void PrintTo(ServerCase const& c, std::ostream* os) { *os << c.Name; }

class ServerPassedDescriptors : public ::testing::TestWithParam<ServerCase> {
protected:
    TempDirectory dir_;
};

// The weapon sent as the case says, as another user when it says so (from a
// child that becomes that user); the errno of the send that carried it.
int Deliver(ServerCase const& c, std::string const& name, LingeringSocket& weapon, UniqueFd& connection) {
    if (c.How == Carrier::RefusedUser) {
        pid_t const child = ::fork();
        if (child == 0) {
            if (::setresgid(OtherUser, OtherUser, OtherUser) != 0 || ::setresuid(OtherUser, OtherUser, OtherUser) != 0)
                ::_exit(100);
            UniqueFd const socket = ConnectTo(name, SOCK_SEQPACKET);
            if (!socket.IsOpen())
                ::_exit(101);
            ::_exit(SendWithDescriptor(socket.Get(), "hello", weapon.Get()));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
    }
    connection = ConnectTo(name, c.How == Carrier::StreamRequest ? SOCK_STREAM : SOCK_SEQPACKET);
    if (!connection.IsOpen())
        return 101;
    if (c.How == Carrier::QueuedBehind) {
        if (::send(connection.Get(), "hello", 5, MSG_NOSIGNAL) != 5)
            return 103;
        return SendWithDescriptor(connection.Get(), "more", weapon.Get());
    }
    int const sent = SendWithDescriptor(connection.Get(), "hello", weapon.Get());
    if (c.How == Carrier::StreamRequest)
        ::shutdown(connection.Get(), SHUT_WR);
    return sent;
}

// After an attack: another client is answered at once, and SIGTERM ends
// the server at once and cleanly.
void ExpectAnotherClientServedAndStopAtOnce(ChildProcess& server, std::string const& name) {
    auto const start = Clock::now();
    Outcome const client = RunChild([&] {
        ChildOptions o;
        o.Arguments = {TARNEK_CLIENT_PATH, "-t", "10", name};
        o.Input = InputKind::Bytes;
        o.InputBytes = "again\r\nquit\r\n";
        o.WatchdogLimit = 60s;
        return o;
    }());
    auto const served = Clock::now() - start;
    EXPECT_EQ(Visible(client.Output), Visible(Answered("again") + Answered("quit")));
    EXPECT_LT(served, AtOnce) << "another client waited "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(served).count() << " ms";
    auto const stopping = Clock::now();
    ::kill(server.Pid(), SIGTERM);
    Outcome const end = server.Wait();
    auto const stopped = Clock::now() - stopping;
    EXPECT_TRUE(end.Exited && end.ExitCode == 0) << "signal " << end.Signal;
    EXPECT_LT(stopped, AtOnce) << "stopping took "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count() << " ms";
}

TEST_P(ServerPassedDescriptors, NeitherServingNorStoppingWaitsOnThem) {
    ServerCase const& c = GetParam();
    if (c.How == Carrier::RefusedUser) {
        if (std::string const why = WhyNoOtherUser(); !why.empty())
            GTEST_SKIP() << "no second user: " << why;
        if (!TARNEK_HAVE_PEER_USER)
            GTEST_SKIP() << "this build refuses no connection itself: the socket file's mode does";
    }
    bool const stream = c.How == Carrier::StreamRequest;
    std::string const name = stream ? dir_.File("passed.sock") : AbstractName("passed");
    std::vector<std::string> arguments{TARNEK_SERVER_PATH, name};
    if (stream)
        arguments.push_back("--stream");
    ChildOptions options;
    options.Arguments = Command(c.WithoutOption, arguments);
    options.Output = OutputKind::Capture;
    options.WatchdogLimit = 60s;
    ChildProcess server(options);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on"));

    std::vector<std::unique_ptr<LingeringSocket>> weapons;
    std::vector<UniqueFd> connections(static_cast<std::size_t>(c.Weapons));
    ::kill(server.Pid(), SIGSTOP);
    int sent = 0;
    for (UniqueFd& connection : connections) {
        LingeringSocket& weapon = *weapons.emplace_back(std::make_unique<LingeringSocket>());
        if (!weapon.Armed()) {
            ::kill(server.Pid(), SIGCONT);
            FAIL() << "the TCP socket has no unsent data: its close would not wait";
        }
        sent = Deliver(c, name, weapon, connection);
        if (sent == 0)
            weapon.Drop();  // the server's reference is now the last
        else
            break;
    }
    ::kill(server.Pid(), SIGCONT);
    // A build without SO_PASSRIGHTS never asks the kernel to refuse them.
    if (c.WithoutOption || !KernelRefusesDescriptors() || !TARNEK_HAVE_SO_PASSRIGHTS)
        ASSERT_EQ(sent, 0) << "a weapon did not reach the server: " << std::strerror(sent);
    else
        ASSERT_EQ(sent, EPERM) << "the kernel should have refused the descriptor";

    // The attacker's own exchanges end (a refused user's at once, without a reply).
    for (UniqueFd const& connection : connections) {
        if (connection.IsOpen() && sent == 0) {
            pollfd ready{connection.Get(), POLLIN, 0};
            EXPECT_EQ(::poll(&ready, 1, 10000), 1);
        }
    }
    ExpectAnotherClientServedAndStopAtOnce(server, name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerPassedDescriptors,
    ::testing::Values(ServerCase{"OnRequest", Carrier::Request, false},
                      ServerCase{"QueuedBehindRequest", Carrier::QueuedBehind, false},
                      ServerCase{"FromRefusedUser", Carrier::RefusedUser, false},
                      ServerCase{"OnStreamRequest", Carrier::StreamRequest, false},
                      ServerCase{"OnRequestWithoutOption", Carrier::Request, true},
                      ServerCase{"QueuedBehindRequestWithoutOption", Carrier::QueuedBehind, true},
                      ServerCase{"FromRefusedUserWithoutOption", Carrier::RefusedUser, true},
                      ServerCase{"OnStreamRequestWithoutOption", Carrier::StreamRequest, true},
                      ServerCase{"TwelveOnStreamRequestsWithoutOption", Carrier::StreamRequest, true, 12}),
    [](::testing::TestParamInfo<ServerCase> const& instance) { return std::string(instance.param.Name); });

// However many connections close while their files take long to close,
// nothing waits in the server and nothing is left open there: another user
// sends a weapon behind the request on each of a dozen connections, then
// connects and hangs up again and again, to a server allowed few
// descriptors. Then the owner is answered at once, and SIGTERM ends the
// server at once. Where users can be told apart (SO_PEERCRED) the other user
// is refused on an abstract name; elsewhere the server serves any user
// through a socket file.
struct SiegeCase {
    char const* Name;
    bool WithoutOption;
};

void PrintTo(SiegeCase const& c, std::ostream* os) { *os << c.Name; }

class ClosingUnderSiege : public ::testing::TestWithParam<SiegeCase> {
protected:
    TempDirectory dir_;
};

constexpr int SiegeWeapons = 12;
constexpr int SiegeDescriptorLimit = 64;
constexpr int SiegeHangUps = 3 * SiegeDescriptorLimit;

// In a child that becomes the other user: each of `count` connections sends
// "hello" and, behind it, a message carrying `weapon` (-1: none, it hangs up
// at once). Exits with the number of connections made, or 200 + an errno.
int AttackAsOtherUser(std::string const& name, int weapon, int count) {
    pid_t const child = ::fork();
    if (child == 0) {
        if (::setresgid(OtherUser, OtherUser, OtherUser) != 0 || ::setresuid(OtherUser, OtherUser, OtherUser) != 0)
            ::_exit(250);
        int made = 0;
        for (auto const until = Clock::now() + 5s; made < count && Clock::now() < until;) {
            PipeAddress address{};
            MapPipeName(name, address);
            UniqueFd const socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(socket.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length) != 0) {
                if (errno != EAGAIN)
                    ::_exit(200 + errno % 50);
                std::this_thread::sleep_for(1ms);  // the listen queue is full: the server is behind
                continue;
            }
            ++made;
            if (weapon < 0)
                continue;
            if (::send(socket.Get(), "hello", 5, MSG_NOSIGNAL) != 5)
                ::_exit(249);
            if (int const sent = SendWithDescriptor(socket.Get(), "more", weapon); sent != 0)
                ::_exit(200 + sent % 50);
        }
        ::_exit(made);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST_P(ClosingUnderSiege, OwnerIsAnsweredAndStopIsAtOnce) {
    SiegeCase const& c = GetParam();
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    bool const refused = TARNEK_HAVE_PEER_USER;
    std::string name = AbstractName("siege");
    std::vector<std::string> arguments{TARNEK_SERVER_PATH, name};
    if (!refused) {
        ASSERT_EQ(::chmod(dir_.Path().c_str(), 0711), 0);
        name = dir_.File("siege.sock");
        arguments = {TARNEK_SERVER_PATH, name, "--any-user"};
    }
    ChildOptions options;
    options.Arguments = Command(c.WithoutOption, arguments);
    options.Output = OutputKind::Capture;
    options.DescriptorLimit = SiegeDescriptorLimit;
    options.WatchdogLimit = 60s;
    ChildProcess server(options);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on"));

    bool const arrive = c.WithoutOption || !KernelRefusesDescriptors() || !TARNEK_HAVE_SO_PASSRIGHTS;
    std::vector<std::unique_ptr<LingeringSocket>> weapons;
    ::kill(server.Pid(), SIGSTOP);  // so that its references are the last
    for (int i = 0; i < SiegeWeapons; ++i) {
        LingeringSocket& weapon = *weapons.emplace_back(std::make_unique<LingeringSocket>());
        if (!weapon.Armed()) {
            ::kill(server.Pid(), SIGCONT);
            FAIL() << "the TCP socket has no unsent data: its close would not wait";
        }
        int const sent = AttackAsOtherUser(name, weapon.Get(), 1);
        if (!arrive) {
            ::kill(server.Pid(), SIGCONT);
            ASSERT_EQ(sent, 200 + EPERM) << "the kernel should have refused the descriptor";
            break;
        }
        if (sent != 1) {
            ::kill(server.Pid(), SIGCONT);
            FAIL() << "a weapon did not reach the server: " << sent;
        }
        weapon.Drop();
    }
    ::kill(server.Pid(), SIGCONT);
    EXPECT_EQ(AttackAsOtherUser(name, -1, SiegeHangUps), SiegeHangUps) << "the server stopped accepting";

    auto const start = Clock::now();
    Outcome const owner = RunChild([&] {
        ChildOptions o;
        o.Arguments = {TARNEK_CLIENT_PATH, "-t", "3", "-c", "ping", name};
        o.WatchdogLimit = 30s;
        return o;
    }());
    auto const served = Clock::now() - start;
    EXPECT_EQ(Visible(owner.Output), Visible("ping\n")) << owner.Errors;
    EXPECT_TRUE(owner.Exited && owner.ExitCode == 0) << "exit " << owner.ExitCode << ": " << owner.Errors;
    EXPECT_LT(served, AtOnce);

    auto const stopping = Clock::now();
    ::kill(server.Pid(), SIGTERM);
    Outcome const end = server.Wait();
    auto const stopped = Clock::now() - stopping;
    EXPECT_TRUE(end.Exited && end.ExitCode == 0) << "signal " << end.Signal;
    EXPECT_LT(stopped, AtOnce) << "stopping took "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosingUnderSiege,
                         ::testing::Values(SiegeCase{"OnThisKernel", false}, SiegeCase{"WithoutOption", true}),
                         [](::testing::TestParamInfo<SiegeCase> const& instance) {
                             return std::string(instance.param.Name);
                         });

// Under socket activation the listening socket is made before the server
// runs, so a message can wait in its queue before the server can refuse
// anything: systemd-socket-activate listens, the weapon is sent behind the
// request on the connection that starts the server, and the server must
// still serve on and stop at once.
TEST(HandedListener, QueuedBeforeTheServerRanNeitherServingNorStoppingWaitsOnThem) {
    constexpr char const* activator = "/usr/bin/systemd-socket-activate";
    if (!TARNEK_HAVE_LIBSYSTEMD)
        GTEST_SKIP() << "this build takes no handed-over socket (built without libsystemd)";
    if (::access(activator, X_OK) != 0)
        GTEST_SKIP() << activator << " (from the systemd package) is not installed";
    std::string const name = "\\PIPE\\HANDED-" + std::to_string(::getpid());
    ChildOptions options;
    options.Arguments = {activator, "--seqpacket", "--listen=@" + name, TARNEK_SERVER_PATH, name};
    options.Output = OutputKind::Capture;
    options.Errors = ErrorKind::Capture;
    options.WatchdogLimit = 60s;
    ChildProcess server(options);
    // The activator listens before it waits; it becomes the server.
    UniqueFd connection;
    for (auto const until = Clock::now() + 10s; !connection.IsOpen() && Clock::now() < until;) {
        ::kill(server.Pid(), SIGSTOP);
        connection = ConnectTo(name, SOCK_SEQPACKET);
        if (!connection.IsOpen()) {
            ::kill(server.Pid(), SIGCONT);
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_TRUE(connection.IsOpen());
    LingeringSocket weapon;
    ASSERT_TRUE(weapon.Armed());
    // Behind the request, so that it is still queued when the server closes
    // the connection.
    ASSERT_EQ(::send(connection.Get(), "hello", 5, MSG_NOSIGNAL), 5);
    int const sent = SendWithDescriptor(connection.Get(), "more", weapon.Get());
    if (sent == 0)
        weapon.Drop();
    ::kill(server.Pid(), SIGCONT);
    ASSERT_EQ(sent, 0) << "a socket systemd made takes descriptors until the server refuses them";
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on"));
    pollfd ready{connection.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 10000), 1);

    ExpectAnotherClientServedAndStopAtOnce(server, name);
}

// ---------------------------------------------------------------------------
// The client: a hostile server passes the weapon with its reply, and another
// in a message queued behind it; `tarnek -t 1` must end each exchange within
// about its timeout.

// Serves `connections` connections of `name` in a thread: reads the request,
// stops the client, sends "reply" with a weapon attached when `onReply`
// (without it when the client refuses it), queues a second message with
// another weapon, lets its own references go, and lets the client go on.
class HostileServer {
public:
    HostileServer(std::string const& name, int connections, bool onReply) : onReply_(onReply) {
        PipeAddress address{};
        MapPipeName(name, address);
        listener_.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length) != 0 ||
            ::listen(listener_.Get(), 4) != 0)
            listener_.Reset();
        thread_ = std::thread([this, connections] { Serve(connections); });
    }
    ~HostileServer() {
        stop_ = true;
        thread_.join();
    }
    bool Listening() const { return listener_.IsOpen(); }
    void SetClient(pid_t pid) { client_ = pid; }
    // How many weapons reached the client, and how many the kernel refused.
    int Delivered() const { return delivered_; }
    bool Armed() const { return armed_; }
    int Refused() const { return refused_; }

private:
    void Serve(int connections) {
        for (int served = 0; served < connections && !stop_;) {
            pollfd ready{listener_.Get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1)
                continue;
            // Held open to the end, so that what is queued on the client's
            // end stays there until the client closes it.
            UniqueFd const& connection =
                connections_.emplace_back(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.IsOpen())
                continue;
            ++served;
            char request[256];
            if (::recv(connection.Get(), request, sizeof request, 0) < 0)
                continue;
            while (client_ == 0 && !stop_)
                std::this_thread::sleep_for(1ms);
            // Kept until the end: closing a weapon's listener resets its
            // connection, which would end any wait on it.
            LingeringSocket& first = *weapons_.emplace_back(std::make_unique<LingeringSocket>());
            LingeringSocket& second = *weapons_.emplace_back(std::make_unique<LingeringSocket>());
            armed_ = armed_ && first.Armed() && second.Armed();
            ::kill(client_, SIGSTOP);
            if (!onReply_ || Count(SendWithDescriptor(connection.Get(), "reply", first.Get()), first) == EPERM)
                (void)::send(connection.Get(), "reply", 5, MSG_NOSIGNAL);
            Count(SendWithDescriptor(connection.Get(), "more", second.Get()), second);
            ::kill(client_, SIGCONT);
        }
    }

    int Count(int sent, LingeringSocket& weapon) {
        if (sent == 0) {
            weapon.Drop();
            ++delivered_;
        } else if (sent == EPERM) {
            ++refused_;
        }
        return sent;
    }

    bool const onReply_;
    UniqueFd listener_;
    std::atomic<pid_t> client_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> delivered_{0};
    std::atomic<int> refused_{0};
    std::atomic<bool> armed_{true};
    std::vector<std::unique_ptr<LingeringSocket>> weapons_;
    std::vector<UniqueFd> connections_;
    std::thread thread_;
};

struct ClientCase {
    char const* Name;
    bool OnReply;        // the reply carries a weapon too, not only the message behind it
    bool WithoutOption;
};

void PrintTo(ClientCase const& c, std::ostream* os) { *os << c.Name; }

class ClientPassedDescriptors : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientPassedDescriptors, EndEachExchangeWithinTheReplyTimeout) {
    ClientCase const& c = GetParam();
    // A reply that brings a descriptor ends its exchange there.
    bool const arrive = c.WithoutOption || !KernelRefusesDescriptors();
    std::string const shown(c.OnReply && arrive ? BrokenPipe : "reply");
    std::string const name = AbstractName("hostile");
    HostileServer server(name, 2, c.OnReply);
    ASSERT_TRUE(server.Listening());
    ChildOptions options;
    options.Arguments = Command(c.WithoutOption, {TARNEK_CLIENT_PATH, "-t", "1", name});
    options.Input = InputKind::Bytes;
    options.InputBytes = "one\r\nquit\r\n";
    options.WatchdogLimit = 60s;
    auto const start = Clock::now();
    ChildProcess client(options);
    server.SetClient(client.Pid());
    Outcome const end = client.Wait();
    auto const took = Clock::now() - start;
    EXPECT_TRUE(server.Armed()) << "a TCP socket had no unsent data: its close would not wait";
    EXPECT_EQ(Visible(end.Output), Visible(Answered(shown) + Answered(shown)));
    EXPECT_TRUE(end.Exited && end.ExitCode == 0) << "signal " << end.Signal;
    // Two exchanges of at most a second each, and a margin.
    EXPECT_LT(took, 2s + AtOnce) << "the client took "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    int const sent = c.OnReply ? 4 : 2;
    if (arrive)
        EXPECT_EQ(server.Delivered(), sent) << "the weapons did not reach the client";
    else
        EXPECT_EQ(server.Refused(), sent) << "the kernel should have refused every descriptor";
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientPassedDescriptors,
                         ::testing::Values(ClientCase{"OnReply", true, false},
                                           ClientCase{"QueuedBehindReply", false, false},
                                           ClientCase{"OnReplyWithoutOption", true, true},
                                           ClientCase{"QueuedBehindReplyWithoutOption", false, true}),
                         [](::testing::TestParamInfo<ClientCase> const& instance) {
                             return std::string(instance.param.Name);
                         });

// ---------------------------------------------------------------------------
// How many processes a server can make the client start: a reply that
// brings a descriptor ends the exchange at the first one, and whatever came
// and waits behind it is handed over once.

constexpr char const* PassedDescriptorLine =
    ": the server passed a descriptor along with its reply, which is never taken: the exchange ends there "
    "(result 31)\n";

// Serves one connection of a stream socket at `name`: reads the request to
// its end, then sends `messages` one-byte messages, each carrying a
// descriptor (a pipe's end), for as long as the client's end takes them; a
// plain "reply" instead when the first is refused.
class DescriptorFlood {
public:
    DescriptorFlood(std::string const& name, int messages) : messages_(messages) {
        PipeAddress address{};
        MapPipeName(name, address);
        listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0 ||
            ::bind(listener_.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length) != 0 ||
            ::listen(listener_.Get(), 4) != 0) {
            listener_.Reset();
            return;
        }
        passed_.Reset(ends[0]);
        other_.Reset(ends[1]);
        thread_ = std::thread([this] { Serve(); });
    }
    DescriptorFlood(DescriptorFlood const&) = delete;
    DescriptorFlood& operator=(DescriptorFlood const&) = delete;
    ~DescriptorFlood() {
        if (thread_.joinable())
            thread_.join();
    }
    bool Listening() const { return listener_.IsOpen(); }
    // Messages with a descriptor that reached the client; whether the first was refused.
    int Sent() const { return sent_; }
    bool Refused() const { return refused_; }

private:
    void Serve() {
        pollfd waiting{listener_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1)
            return;
        UniqueFd const connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        timeval const limit{10, 0};
        ::setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char request[256];
        while (::recv(connection.Get(), request, sizeof request, 0) > 0) {
        }
        for (int i = 0; i < messages_; ++i) {
            int const error = SendWithDescriptor(connection.Get(), "x", passed_.Get());
            if (error == EPERM && i == 0) {
                refused_ = true;
                (void)::send(connection.Get(), "reply", 5, MSG_NOSIGNAL);
            }
            if (error != 0)
                return;
            ++sent_;
        }
    }

    int const messages_;
    UniqueFd listener_;
    UniqueFd passed_;
    UniqueFd other_;
    std::atomic<int> sent_{0};
    std::atomic<bool> refused_{false};
    std::thread thread_;
};

struct OrphanCount {
    int ExitCode = -1;
    int Orphans = -1;  // processes the command started that outlived their parents
};

// Runs `command` (standard input /dev/null, standard output and error into
// the file `output`)
// under a child subreaper of its own: every process the command starts
// that outlives its parent becomes the subreaper's child, and is reaped
// and counted.
OrphanCount RunCountingOrphans(std::vector<std::string> const& command, std::string const& output) {
    std::vector<char*> argv;
    for (std::string const& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return {};
    pid_t const reaper = ::fork();
    if (reaper == 0) {
        ::close(report[0]);
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            ::_exit(1);
        pid_t const program = ::fork();
        if (program == 0) {
            int const in = ::open("/dev/null", O_RDONLY);
            int const err = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0 || ::dup2(err, 1) < 0)
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        OrphanCount count{-1, 0};
        for (int status = 0;;) {
            pid_t const ended = ::waitpid(-1, &status, 0);
            if (ended < 0)
                break;
            if (ended == program)
                count.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                ++count.Orphans;
        }
        (void)!::write(report[1], &count, sizeof count);
        ::_exit(0);
    }
    ::close(report[1]);
    OrphanCount count;
    pollfd readable{report[0], POLLIN, 0};
    if (::poll(&readable, 1, 60000) != 1 || ::read(report[0], &count, sizeof count) != sizeof count)
        ::kill(reaper, SIGKILL);
    ::close(report[0]);
    ::waitpid(reaper, nullptr, 0);
    return count;
}

class ClientDescriptorFlood : public ::testing::TestWithParam<bool> {
protected:
    TempDirectory dir_;
};

TEST_P(ClientDescriptorFlood, EndsTheExchangeAtTheFirstAndHandsOverOnce) {
    bool const withoutOption = GetParam();
    bool const arrive = withoutOption || !KernelRefusesDescriptors();
    std::string const name = "@" + UniqueName("flood");
    DescriptorFlood server(name, 200);
    ASSERT_TRUE(server.Listening());
    std::string const output = dir_.File("output");
    OrphanCount const run =
        RunCountingOrphans(Command(withoutOption, {TARNEK_CLIENT_PATH, "-c", "hello", name}), output);
    if (arrive) {
        EXPECT_EQ(run.ExitCode, 3);
        EXPECT_EQ(Visible(ReadWholeFile(output)), Visible("tarnek: " + name + PassedDescriptorLine));
        EXPECT_EQ(run.Orphans, 1) << "one hand-over for the exchange, whatever waits behind the first";
        EXPECT_GE(server.Sent(), 1);
    } else {
        EXPECT_TRUE(server.Refused());
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(Visible(ReadWholeFile(output)), Visible("reply\n"));
        EXPECT_EQ(run.Orphans, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientDescriptorFlood, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& instance) {
                             return std::string(instance.param ? "WithoutOption" : "WithOption");
                         });

// Where no process can be started (the user's RLIMIT_NPROC), what a reply
// brought is let go in the client itself, without waiting on it, rather
// than kept open: the client's descriptors after the exchange are those
// it had before.
TEST(ClientPassedDescriptorsWithoutProcesses, LeaveNothingOpenAndDoNotWait) {
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    if (::access("/usr/bin/prlimit", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "prlimit and setpriv (util-linux) are not installed";
    // A user of its own, so that nothing else counts against its limit of
    // one process: no other test runs as 65531 (the flood test's second
    // user, 65533, may be running beside this one under ctest -j).
    std::string const user = "65531";
    // Copies of the client and of the older kernel's stand-in that user can
    // reach, wherever the build is (a build under a home directory of mode
    // 0700 is not).
    TempDirectory const reachable;
    std::string const copy = reachable.File("tarnek");
    std::string const standIn = reachable.File("without-pass-rights.so");
    std::filesystem::copy_file(TARNEK_CLIENT_PATH, copy);
    std::filesystem::copy_file(TARNEK_WITHOUT_PASS_RIGHTS, standIn);
    for (std::string const& path : {reachable.Path(), copy, standIn})
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    std::string const name = AbstractName("noprocess");
    HostileServer server(name, 1, true);
    ASSERT_TRUE(server.Listening());
    ChildOptions options;
    options.Arguments = {"/usr/bin/env", "LD_PRELOAD=" + standIn, copy, "-t", "1", name};
    options.Arguments.insert(options.Arguments.begin(), {"/usr/bin/prlimit", "--nproc=1", "/usr/bin/setpriv",
                                                         "--reuid=" + user, "--regid=" + user, "--clear-groups"});
    options.Input = InputKind::Pipe;
    options.WatchdogLimit = 60s;
    ChildProcess client(options);
    client.ReadOutputUntil(Prompt);
    std::vector<int> const before = OpenDescriptors(client.Pid());
    server.SetClient(client.Pid());
    auto const start = Clock::now();
    client.WriteInput("one\r\n");
    client.ReadOutputUntilDone([](std::string_view text) { return PromptsIn(text) >= 2; });
    auto const took = Clock::now() - start;
    std::vector<int> const after = OpenDescriptors(client.Pid());
    client.WriteInput("quit\r\n");
    Outcome const end = client.Wait();
    EXPECT_TRUE(server.Armed()) << "a TCP socket had no unsent data: its close would not wait";
    EXPECT_EQ(server.Delivered(), 2) << "the weapons did not reach the client";
    EXPECT_EQ(Visible(end.Output), Visible(Answered(BrokenPipe) + Answered(BrokenPipe)));
    EXPECT_EQ(ShownDescriptors(after), ShownDescriptors(before));
    EXPECT_LT(took, 1s + AtOnce) << "the exchange took "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
}  // namespace tarnek::test
