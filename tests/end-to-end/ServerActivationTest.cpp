// tarnek-server started the way systemd starts a socket-activated service,
// without a running systemd: systemd-socket-activate binds and listens, and
// on the first connection runs the server with the socket passed to it.

#include "tests/support/ChildProcess.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

constexpr char const* Activator = "/usr/bin/systemd-socket-activate";

// The socket address of a pipe name as the kernel sees it, and as
// systemd writes it ('@' for the abstract namespace).
struct Address {
    sockaddr_un Socket{};
    socklen_t Length = 0;
    std::string Listen;
};

Address AddressOf(std::string const& name) {
    Address address;
    address.Socket.sun_family = AF_UNIX;
    if (name.starts_with("\\PIPE\\") || name.starts_with("@")) {
        // Only capitals after \PIPE\ here, so the name is its own address.
        std::string const exact = name.starts_with("@") ? name.substr(1) : name;
        exact.copy(address.Socket.sun_path + 1, exact.size());
        address.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + exact.size());
        address.Listen = "@" + exact;
    } else {
        name.copy(address.Socket.sun_path, name.size());
        address.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        address.Listen = name;
    }
    return address;
}

// Waits until something listens at the address (a connection made and
// dropped at once, which the server takes as a client that sent nothing).
bool AwaitListening(Address const& address, int type) {
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        int const fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        bool const connected = ::connect(fd, reinterpret_cast<sockaddr const*>(&address.Socket), address.Length) == 0;
        ::close(fd);
        if (connected)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

ChildOptions ActivatedServer(Address const& address, bool stream, std::vector<std::string> const& serverArguments) {
    ChildOptions options;
    options.Arguments = {Activator, "--listen=" + address.Listen};
    if (!stream)
        options.Arguments.push_back("--seqpacket");
    options.Arguments.push_back(TARNEK_SERVER_PATH);
    options.Arguments.insert(options.Arguments.end(), serverArguments.begin(), serverArguments.end());
    options.Output = OutputKind::Capture;
    options.Errors = ErrorKind::Capture;  // the activator talks there too
    options.WatchdogLimit = 15s;
    return options;
}

Outcome RunClient(std::string const& name, std::string input) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, name};
    options.Input = InputKind::Bytes;
    options.InputBytes = std::move(input);
    options.WatchdogLimit = 10s;
    return RunChild(options);
}

class SocketActivation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TARNEK_HAVE_LIBSYSTEMD)
            GTEST_SKIP() << "this build has no socket activation (built without libsystemd)";
        if (::access(Activator, X_OK) != 0)
            GTEST_SKIP() << Activator << " (from the systemd package) is not installed";
    }
    TempDirectory dir_;
};

struct ActivationCase {
    char const* Name;
    bool Abstract;
    bool Stream;
};

void PrintTo(ActivationCase const& c, std::ostream* os) { *os << c.Name; }

class HandedSocket : public SocketActivation, public ::testing::WithParamInterface<ActivationCase> {};

// (A \PIPE\ name is always a packet socket to the client, so the abstract
// stream case is an @name, which may be either.)
TEST_P(HandedSocket, IsServedAndNeverRemoved) {
    ActivationCase const& c = GetParam();
    std::string const name = !c.Abstract ? dir_.File("activated.sock")
                             : c.Stream  ? "@tarnek-Activated-" + std::to_string(::getpid())
                                         : "\\PIPE\\ACTIVATED-" + std::to_string(::getpid());
    Address const address = AddressOf(name);
    // The program echoes, and shows whatever of the activation's environment
    // it was left.
    std::vector<std::string> arguments{name, "--exec", "/bin/sh", "-c", "cat; printf %s \"${LISTEN_FDS-}${LISTEN_PID-}\""};
    if (c.Stream)
        arguments.insert(arguments.begin(), "--stream");
    ChildProcess server(ActivatedServer(address, c.Stream, arguments));
    ASSERT_TRUE(AwaitListening(address, c.Stream ? SOCK_STREAM : SOCK_SEQPACKET));

    // An empty command too: on a packet socket it is a real, empty request.
    Outcome const session = RunClient(name, "hello\r\n\r\nquit\r\n");
    EXPECT_EQ(Visible(session.Output), Visible(Answered("hello") + Answered("") + Answered("quit")));
    EXPECT_EQ(Visible(server.ReadOutputUntil("\n")), Visible("tarnek-server: listening on " + name + "\n"));

    ::kill(server.Pid(), SIGTERM);
    Outcome const end = server.Wait();
    EXPECT_TRUE(end.Exited) << "ended by signal " << end.Signal;
    EXPECT_EQ(end.ExitCode, 0);
    if (!c.Abstract) {
        struct stat status {};
        EXPECT_EQ(::lstat(name.c_str(), &status), 0) << "the server removed the socket it was handed";
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_NE(::access((name + ".lock").c_str(), F_OK), 0) << "no lock file for a handed socket";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandedSocket,
                         ::testing::Values(ActivationCase{"AbstractPacket", true, false},
                                           ActivationCase{"AtNameStream", true, true},
                                           ActivationCase{"PathPacket", false, false},
                                           ActivationCase{"PathStream", false, true}),
                         [](auto const& instance) { return std::string(instance.param.Name); });

// A socket that is not the one the options name is refused, with a line that
// says how it differs.
struct MismatchCase {
    char const* Name;
    bool HandedStream;
    bool AskStream;
    bool OtherName;
    std::string_view Reason;
};

void PrintTo(MismatchCase const& c, std::ostream* os) { *os << c.Name; }

class MismatchedSocket : public SocketActivation, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(MismatchedSocket, IsRefusedWithExitCode1) {
    MismatchCase const& c = GetParam();
    std::string const handed = dir_.File("handed.sock");
    std::string const asked = c.OtherName ? dir_.File("other.sock") : handed;
    Address const address = AddressOf(handed);
    std::vector<std::string> arguments{asked};
    if (c.AskStream)
        arguments.push_back("--stream");
    ChildProcess server(ActivatedServer(address, c.HandedStream, arguments));
    ASSERT_TRUE(AwaitListening(address, c.HandedStream ? SOCK_STREAM : SOCK_SEQPACKET));
    Outcome const end = server.Wait();
    EXPECT_EQ(end.ExitCode, 1);
    EXPECT_EQ(end.Output, "");
    std::string const line =
        "tarnek-server: unable to take the socket passed by systemd for " + asked + ": " + std::string(c.Reason) + "\n";
    EXPECT_NE(end.Errors.find(line), std::string::npos) << Visible(end.Errors);
    EXPECT_EQ(::access(handed.c_str(), F_OK), 0) << "the handed socket was removed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MismatchedSocket,
    ::testing::Values(
        MismatchCase{"StreamForPacket", true, false, false,
                     "it is not a sequenced-packet socket (ListenSequentialPacket=, without --stream)"},
        MismatchCase{"PacketForStream", false, true, false, "it is not a stream socket (ListenStream=, with --stream)"},
        MismatchCase{"OtherAddress", false, false, true, "it is not bound to this name"}),
    [](auto const& instance) { return std::string(instance.param.Name); });

// Type=notify: READY=1 reaches NOTIFY_SOCKET once the pipe is served, and
// the server keeps the variable from the programs it runs.
TEST_F(SocketActivation, ReadinessIsNotifiedAndHiddenFromPrograms) {
    std::string const notifyPath = dir_.File("notify");
    int const notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Address const notifyAddress = AddressOf(notifyPath);
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr const*>(&notifyAddress.Socket), notifyAddress.Length), 0);

    std::string const name = "\\PIPE\\NOTIFIED-" + std::to_string(::getpid());
    ChildOptions options;
    options.Arguments = {"/usr/bin/env", "NOTIFY_SOCKET=" + notifyPath, TARNEK_SERVER_PATH, name,
                         "--exec", "/bin/sh", "-c", "printf %s \"${NOTIFY_SOCKET-unset}\""};
    options.Output = OutputKind::Capture;
    ChildProcess server(options);
    EXPECT_EQ(Visible(server.ReadOutputUntil("\n")), Visible("tarnek-server: listening on " + name + "\n"));

    pollfd ready{notify, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no notice";
    std::array<char, 256> notice{};
    ssize_t const got = ::recv(notify, notice.data(), notice.size(), 0);
    EXPECT_EQ(std::string(notice.data(), got > 0 ? static_cast<std::size_t>(got) : 0), "READY=1");
    ::close(notify);

    EXPECT_EQ(Visible(RunClient(name, "quit\r\n").Output), Visible(Answered("unset")));
    ::kill(server.Pid(), SIGTERM);
    EXPECT_EQ(server.Wait().ExitCode, 0);
}

// ---------------------------------------------------------------------------
// A build without libsystemd cannot take a socket: started with one, it says
// so and does not start, rather than bind a socket of its own beside the one
// it was given; asked for the readiness notice, it says it cannot send it,
// and serves. Variables meant for another process (LISTEN_PID not ours) are
// not for it. Each is kept from the programs it runs.

struct WithoutLibsystemdCase {
    char const* Name;
    std::vector<std::string> Environment;  // NAME=VALUE, for env(1)
    bool Serves;
    std::string_view Errors;
};

void PrintTo(WithoutLibsystemdCase const& c, std::ostream* os) { *os << c.Name; }

class WithoutLibsystemd : public ::testing::TestWithParam<WithoutLibsystemdCase> {
protected:
    void SetUp() override {
        if (TARNEK_HAVE_LIBSYSTEMD)
            GTEST_SKIP() << "this build takes handed-over sockets (libsystemd); SocketActivation tests it";
    }
    TempDirectory dir_;
};

TEST_P(WithoutLibsystemd, RefusesAHandedSocketAndSaysItCannotNotify) {
    WithoutLibsystemdCase const& c = GetParam();
    std::string const path = dir_.File("plain.sock");
    ChildOptions options;
    options.Arguments = {"/usr/bin/env"};
    options.Arguments.insert(options.Arguments.end(), c.Environment.begin(), c.Environment.end());
    options.Arguments.insert(options.Arguments.end(),
                             {TARNEK_SERVER_PATH, path, "--exec", "/bin/sh", "-c",
                              "printf %s \"${LISTEN_FDS-unset} ${NOTIFY_SOCKET-unset}\""});
    options.Output = OutputKind::Capture;
    options.Errors = ErrorKind::Capture;
    options.WatchdogLimit = 10s;
    ChildProcess server(options);
    std::string expectedErrors(c.Errors);
    for (std::size_t at; (at = expectedErrors.find("PATH")) != std::string::npos;)
        expectedErrors.replace(at, 4, path);
    if (!c.Serves) {
        Outcome const end = server.Wait();
        EXPECT_EQ(end.ExitCode, 1);
        EXPECT_EQ(Visible(end.Output), "");
        EXPECT_EQ(Visible(end.Errors), Visible(expectedErrors));
        EXPECT_NE(::access(path.c_str(), F_OK), 0) << "a socket of its own was bound";
        return;
    }
    EXPECT_EQ(Visible(server.ReadOutputUntil("\n")), Visible("tarnek-server: listening on " + path + "\n"));
    ChildOptions client;
    client.Arguments = {TARNEK_CLIENT_PATH, "-c", "x", path};
    client.WatchdogLimit = 10s;
    EXPECT_EQ(Visible(RunChild(client).Output), Visible("unset unset\n")) << "a program saw the variables";
    ::kill(server.Pid(), SIGTERM);
    Outcome const end = server.Wait();
    EXPECT_EQ(end.ExitCode, 0);
    EXPECT_EQ(Visible(end.Errors), Visible(expectedErrors));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutLibsystemd,
    ::testing::Values(
        WithoutLibsystemdCase{"HandedSocket", {"LISTEN_FDS=1"}, false,
                              "tarnek-server: unable to take the socket passed by systemd for PATH: this build of "
                              "tarnek-server cannot take a socket handed over (it was built without libsystemd)\n"},
        WithoutLibsystemdCase{"SocketsForAnotherProcess", {"LISTEN_FDS=1", "LISTEN_PID=1"}, true, ""},
        WithoutLibsystemdCase{"ReadinessNotice", {"NOTIFY_SOCKET=/nonexistent/notify"}, true,
                              "tarnek-server: unable to notify systemd: this build of tarnek-server cannot send "
                              "the readiness notice (it was built without libsystemd)\n"}),
    [](auto const& instance) { return std::string(instance.param.Name); });

}  // namespace
}  // namespace tarnek::test
