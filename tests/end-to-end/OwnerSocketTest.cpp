// The server's own user is served whatever other users hold. Another user
// (uid 65534, through setpriv) keeps --max-per-user exchanges of an
// --any-user server running, which fills that user's share; the owner's
// `tarnek -t 3 -c ping PATH` must still be answered, every time. Where the
// system cannot tell users apart, every connection to the path counts as
// that one other user, so the owner goes in by the owner's socket of the
// path instead: mode 0600 in the private directory of pipes, out of the
// other user's reach, never listed, and gone once the server has stopped.
// Where it cannot be made, the path is served all the same. Where the
// system can tell users apart, no such socket is made. A \PIPE\ name, a
// socket file in that private directory already, never holds the owner
// back either. The cases with another user need root to become it; each
// case has a directory of pipes of its own (RuntimeDirectory.h).

#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RuntimeDirectory.h"
#include "tests/support/TargetSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t Other = 65534;
constexpr int Holders = 2;  // the --max-per-user given
constexpr int OwnerCalls = 5;

// The program of --exec: "hold" keeps its exchange running for a long
// while, anything else is answered at once with itself.
constexpr char const* HoldingProgram = "r=$(cat); [ \"$r\" = hold ] && sleep 60; printf %s \"$r\"";

std::vector<std::string> AsOther(std::vector<std::string> command) {
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + std::to_string(Other),
                                     "--regid=" + std::to_string(Other), "--clear-groups"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

Outcome Ping(std::string const& path, bool asOther) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-t", "3", "-c", "ping", path};
    if (asOther)
        options.Arguments = AsOther(options.Arguments);
    return RunChild(options);
}

// The owner's socket files (and their locks) in `directory`.
std::vector<std::string> OwnerFiles(std::string const& directory) {
    std::vector<std::string> found;
    std::unique_ptr<DIR, int (*)(DIR*)> const entries(::opendir(directory.c_str()), ::closedir);
    if (!entries)
        return found;
    for (dirent const* entry; (entry = ::readdir(entries.get())) != nullptr;)
        if (std::string_view(entry->d_name).starts_with("owner-"))
            found.emplace_back(entry->d_name);
    return found;
}

// Whether a process of the other user can connect to the socket file `file`.
bool OtherCanConnect(std::string const& file, int type) {
    pid_t const child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(Other, Other, Other) != 0 ||
            ::setresuid(Other, Other, Other) != 0)
            ::_exit(2);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        file.copy(address.sun_path, sizeof address.sun_path - 1);
        int const fd = ::socket(AF_UNIX, type, 0);
        ::_exit(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct OwnerCase {
    char const* Name;
    bool Stream;
};

void PrintTo(OwnerCase const& c, std::ostream* os) { *os << c.Name; }

// A directory of pipes of the case's own.
class PrivateRuntime : public ::testing::Test {
protected:
    std::string PipeDirectory() const { return runtime_.PipeDirectory(); }

    RuntimeDirectory runtime_;
};

class OwnerServed : public PrivateRuntime, public ::testing::WithParamInterface<OwnerCase> {
protected:
    void SetUp() override {
        TARNEK_SKIP_UNLESS_LINUX("other users are become through setpriv");
        if (::geteuid() != 0)
            GTEST_SKIP() << "not running as root, so there are no other users to become";
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "setpriv (util-linux) is not installed";
        ChildOptions probe;
        probe.Arguments = AsOther({TARNEK_CLIENT_PATH});
        if (Outcome const run = RunChild(probe); !run.Exited || run.ExitCode != 1)
            GTEST_SKIP() << "the client cannot be run by uid " << Other << " from where it was built";
        ASSERT_EQ(::chmod(served_.Path().c_str(), 0755), 0);  // the other user may reach the path
    }

    TempDirectory served_;
};

TEST_P(OwnerServed, WhileAnotherUsersShareIsFull) {
    OwnerCase const& c = GetParam();
    std::string const path = served_.File("served.sock");
    std::vector<std::string> arguments{TARNEK_SERVER_PATH, "--any-user", "--max-per-user", std::to_string(Holders),
                                       "--timeout", "90", path, "--exec", "sh", "-c", HoldingProgram};
    if (c.Stream)
        arguments.insert(arguments.begin() + 1, "--stream");
    ChildOptions serverOptions;
    serverOptions.Arguments = arguments;
    serverOptions.WatchdogLimit = 120s;
    ChildProcess server(serverOptions);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on")) << server.Wait().Errors;

    // The other user's exchanges run, one program each, until the share is full.
    std::vector<std::unique_ptr<ChildProcess>> holders;
    for (int i = 0; i < Holders; ++i) {
        ChildOptions holder;
        holder.Arguments = AsOther({TARNEK_CLIENT_PATH, "-c", "hold", path});
        holder.WatchdogLimit = 120s;
        holders.push_back(std::make_unique<ChildProcess>(holder));
    }
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (ChildrenOf(server.Pid()).size() < Holders && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(ChildrenOf(server.Pid()).size(), static_cast<std::size_t>(Holders)) << "the holders' exchanges never ran";
    Outcome const turnedAway = Ping(path, true);
    ASSERT_NE(turnedAway.ExitCode, 0) << "the other user's share is not full: " << turnedAway.Output;

    for (int i = 0; i < OwnerCalls; ++i) {
        Outcome const owner = Ping(path, false);
        EXPECT_TRUE(owner.Exited && owner.ExitCode == 0 && owner.Output == "ping\n")
            << "call " << i << ": exit " << owner.ExitCode << ", " << Visible(owner.Output) << Visible(owner.Errors);
    }

    struct stat main {};
    ASSERT_EQ(::stat(path.c_str(), &main), 0);
    std::vector<std::string> const files = OwnerFiles(PipeDirectory());
    if (!TARNEK_HAVE_PEER_USER) {
        char name[64];
        std::snprintf(name, sizeof name, "owner-%jx-%jx", static_cast<std::uintmax_t>(main.st_dev),
                      static_cast<std::uintmax_t>(main.st_ino));
        std::string const file = PipeDirectory() + "/" + name;
        struct stat socket {};
        struct stat directory {};
        ASSERT_EQ(::lstat(file.c_str(), &socket), 0) << "no owner's socket at " << file;
        ASSERT_EQ(::lstat(PipeDirectory().c_str(), &directory), 0);
        EXPECT_TRUE(S_ISSOCK(socket.st_mode));
        EXPECT_EQ(socket.st_mode & 07777, 0600u);
        EXPECT_EQ(socket.st_uid, 0u);
        EXPECT_TRUE(S_ISDIR(directory.st_mode));
        EXPECT_EQ(directory.st_mode & 07777, 0700u);
        EXPECT_FALSE(OtherCanConnect(file, c.Stream ? SOCK_STREAM : SOCK_SEQPACKET))
            << "another user reached the owner's socket";
        ChildOptions list;
        list.Arguments = {TARNEK_CLIENT_PATH, "--list"};
        Outcome const listed = RunChild(list);
        EXPECT_EQ(listed.ExitCode, 0);
        EXPECT_EQ(listed.Output.find("OWNER"), std::string::npos) << "--list shows the owner's socket: " << listed.Output;
    } else {
        EXPECT_TRUE(files.empty()) << "an owner's socket where users can be told apart: " << files.front();
    }

    ::kill(server.Pid(), SIGTERM);
    Outcome const end = server.Wait();
    EXPECT_TRUE(end.Exited && end.ExitCode == 0) << "the server did not stop cleanly: " << end.Errors;
    EXPECT_EQ(OwnerFiles(PipeDirectory()), std::vector<std::string>{}) << "left behind after SIGTERM";
    for (std::unique_ptr<ChildProcess>& holder : holders)
        (void)holder->Wait();
}

// Another user can keep the directory of pipes from the owner; the owner's
// socket is then not made, and the server says so and serves the path all
// the same, the owner then counted as one of the others.
using OwnerSocketMissing = PrivateRuntime;

TEST_F(OwnerSocketMissing, WithoutAPrivateDirectoryThePathIsServedAllTheSame) {
    TARNEK_SKIP_UNLESS_LINUX("the owner's socket is a POSIX build's");
    if (TARNEK_HAVE_PEER_USER)
        GTEST_SKIP() << "this build tells users apart: there is no owner's socket to make";
    WriteWholeFile(PipeDirectory(), "in the way");
    TempDirectory served;
    std::string const path = served.File("served.sock");
    ChildOptions serverOptions;
    serverOptions.Arguments = {TARNEK_SERVER_PATH, "--any-user", path};
    ChildProcess server(serverOptions);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on")) << server.Wait().Errors;
    Outcome const owner = Ping(path, false);
    EXPECT_TRUE(owner.Exited && owner.ExitCode == 0 && owner.Output == "ping\n") << Visible(owner.Errors);
    ::kill(server.Pid(), SIGTERM);
    Outcome const end = server.Wait();
    EXPECT_TRUE(end.Exited && end.ExitCode == 0);
    EXPECT_NE(end.Errors.find("(the owner's socket of " + path + "): the directory of this user's pipes, " +
                              PipeDirectory() + " is not a directory (a symbolic link or a file): refused; serving "
                                                "without it, where the server's own user counts as one of the other users\n"),
              std::string::npos)
        << Visible(end.Errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnerServed,
                         ::testing::Values(OwnerCase{"Packet", false}, OwnerCase{"Stream", true}),
                         [](::testing::TestParamInfo<OwnerCase> const& instance) {
                             return std::string(instance.param.Name);
                         });

// A \PIPE\ name's socket file lies in the private directory of pipes
// already, so where users cannot be told apart every connection to it is
// the owner's, never one other user's: the owner's own running exchanges
// take no share, and --max-per-user holds none of its calls back.
using OwnerPipeName = PrivateRuntime;

TEST_F(OwnerPipeName, IsNeverHeldBackByTheOwnersOwnExchanges) {
    TARNEK_SKIP_UNLESS_LINUX("\\PIPE\\ names are socket files on POSIX systems only");
    if (TARNEK_HAVE_ABSTRACT_SOCKETS)
        GTEST_SKIP() << "this build has TARNEK_HAVE_ABSTRACT_SOCKETS: \\PIPE\\ names are no files here";
    std::string const name = "\\PIPE\\" + UniqueName("owned");
    ChildOptions serverOptions;
    serverOptions.Arguments = {TARNEK_SERVER_PATH, "--any-user", "--max-per-user", "1", "--timeout", "90", name,
                               "--exec", "sh", "-c", HoldingProgram};
    serverOptions.WatchdogLimit = 120s;
    ChildProcess server(serverOptions);
    ASSERT_TRUE(server.ReadOutputUntil("\n").starts_with("tarnek-server: listening on")) << server.Wait().Errors;
    ChildOptions holder;
    holder.Arguments = {TARNEK_CLIENT_PATH, "-c", "hold", name};
    holder.WatchdogLimit = 120s;
    ChildProcess held(holder);
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (ChildrenOf(server.Pid()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(ChildrenOf(server.Pid()).empty()) << "the held exchange never ran";
    for (int i = 0; i < OwnerCalls; ++i) {
        Outcome const owner = Ping(name, false);
        EXPECT_TRUE(owner.Exited && owner.ExitCode == 0 && owner.Output == "ping\n")
            << "call " << i << ": exit " << owner.ExitCode << ", " << Visible(owner.Output) << Visible(owner.Errors);
    }
    ::kill(server.Pid(), SIGTERM);
    (void)server.Wait();
    (void)held.Wait();
}

}  // namespace
}  // namespace tarnek::test
