// tarnek-server's promises about its files, users, signals, programs and
// standard error, checked on the real binaries: what it leaves at the path
// when it starts, serves and stops; who it serves; what ends with an
// exchange; and that nothing it writes can stop it.

#include "platform/posix/names/PipeAddress.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SocketFiles.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view ReadyPrefix = "tarnek-server: listening on ";

// The second user: root becomes it through setpriv.
constexpr uid_t OtherUser = 65534;

// What the client shows for "hello" then "quit", served or not.
std::string const ServedTranscript = Answered("hello") + Answered("quit");
std::string const RefusedTranscript = Answered(BrokenPipe) + Answered(BrokenPipe);

std::vector<std::string> AsOtherUser(std::vector<std::string> command) {
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + std::to_string(OtherUser),
                                     "--regid=" + std::to_string(OtherUser), "--clear-groups"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

// "hello" and "quit" through the real client; as the other user when asked.
Outcome RunClient(std::string const& name, bool otherUser = false, std::string input = "hello\r\nquit\r\n") {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, name};
    if (otherUser)
        options.Arguments = AsOtherUser(options.Arguments);
    options.Input = InputKind::Bytes;
    options.InputBytes = std::move(input);
    options.WatchdogLimit = 10s;
    return RunChild(options);
}

// Why the other user cannot be tried here, or empty when it can.
std::string WhyNoOtherUser() {
    if (::geteuid() != 0)
        return "not running as root, so there is no second user to become";
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        return "setpriv (util-linux) is not installed";
    Outcome const probe = RunClient("", true, "");
    if (!probe.Exited || probe.ExitCode != 1)
        return "the client cannot be run by uid " + std::to_string(OtherUser) + " from where it was built";
    return {};
}

ChildOptions ServerOptionsFor(std::vector<std::string> const& arguments, std::string const& workingDirectory = {}) {
    ChildOptions options;
    options.Arguments.push_back(TARNEK_SERVER_PATH);
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
    options.Output = OutputKind::Capture;
    options.Errors = ErrorKind::Capture;
    options.WorkingDirectory = workingDirectory;
    options.WatchdogLimit = 10s;
    return options;
}

// Reads the server's first line: true when it is the ready line.
bool AwaitReady(ChildProcess& server) {
    std::string const& line = server.ReadOutputUntil("\n");
    return line.starts_with(ReadyPrefix) && line.ends_with("\n");
}

// Sends `signal` and waits for the server's end; never a second signal, so
// a signal that does not stop it shows as a hang.
Outcome StopWith(ChildProcess& server, int signal) {
    ::kill(server.Pid(), signal);
    return server.Wait();
}

void ExpectCleanStop(Outcome const& end) {
    EXPECT_FALSE(end.TimedOut) << "the server did not stop";
    EXPECT_TRUE(end.Exited) << "ended by signal " << end.Signal;
    EXPECT_EQ(end.ExitCode, 0);
}

struct stat EntryStatus(std::string const& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        status.st_ino = 0;  // gone
    return status;
}

// A process that has ended: gone, or a zombie waiting for its parent (which,
// for what a program left behind, is whoever adopted it).
bool HasEnded(pid_t pid) {
    std::string stat;
    int const fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    std::array<char, 512> text{};
    ssize_t const got = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (got <= 0)
        return true;
    // "PID (COMM) STATE ..."; COMM may hold anything but ends at the last ')'.
    std::string_view const line(text.data(), static_cast<std::size_t>(got));
    std::size_t const close = line.rfind(')');
    return close != std::string_view::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!HasEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The process ids a program wrote to `path`, one a line, once there are `count`.
std::vector<pid_t> AwaitPids(std::string const& path, std::size_t count) {
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::vector<pid_t> pids;
        if (::access(path.c_str(), R_OK) == 0) {
            std::string const text = ReadWholeFile(path);
            std::size_t start = 0;
            for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                pids.push_back(static_cast<pid_t>(std::stol(text.substr(start, end - start))));
        }
        if (pids.size() >= count || std::chrono::steady_clock::now() > deadline)
            return pids;
        std::this_thread::sleep_for(5ms);
    }
}

// Starts a child that it leaves running in its process group (holding the
// program's standard output open, or not), writes its own id and the
// child's to the file $1, one a line, then does what the case asks.
std::string LeavesAChild(std::string_view then, bool childHoldsOutput = false) {
    std::string script = childHoldsOutput ? "sleep 300 </dev/null & " : "sleep 300 </dev/null >/dev/null 2>&1 & ";
    script += "echo $$ > \"$1.tmp\"; echo $! >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; ";
    return script + std::string(then);
}

// Names each instance of a table after its case.
struct {
    template <typename Case>
    std::string operator()(::testing::TestParamInfo<Case> const& instance) const {
        return instance.param.Name;
    }
} constexpr CaseName;

class ServerSecurity : public ::testing::Test {
protected:
    TempDirectory dir_;
};

// ---------------------------------------------------------------------------
// Start-up: what is at the path decides; only a stale socket of our own is
// ever replaced, and nothing else in the directory is touched.

struct StartUpCase {
    char const* Name;
    // Puts whatever the case needs at `path` in `dir`.
    std::function<void(std::string const& dir, std::string const& path)> Prepare;
    bool Serves;
    std::string_view Reason;  // the end of the error line when it does not
};

void PrintTo(StartUpCase const& c, std::ostream* os) { *os << c.Name; }

class StartUp : public ServerSecurity, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(StartUp, ServesOrRefusesAndLeavesEverythingElseAlone) {
    StartUpCase const& c = GetParam();
    if (std::string_view(c.Name) == "StaleSocketOfAnotherUser" && ::geteuid() != 0)
        GTEST_SKIP() << "not running as root: no socket of another user can be made";
    std::string const path = dir_.File("pipe.sock");
    c.Prepare(dir_.Path(), path);
    std::vector<std::string> const before = ListDirectory(dir_.Path());
    struct stat const found = EntryStatus(path);

    ChildProcess server(ServerOptionsFor({path}));
    if (!c.Serves) {
        Outcome const end = server.Wait();
        EXPECT_TRUE(end.Exited);
        EXPECT_EQ(end.ExitCode, 1);
        EXPECT_EQ(end.Output, "");
        EXPECT_EQ(Visible(end.Errors), Visible("tarnek-server: unable to bind " + path + ": " + std::string(c.Reason) + "\n"));
        struct stat const after = EntryStatus(path);
        EXPECT_EQ(after.st_ino, found.st_ino) << "the entry at the path was replaced";
        EXPECT_EQ(after.st_mode, found.st_mode);
        EXPECT_EQ(after.st_uid, found.st_uid);
        EXPECT_EQ(ListDirectory(dir_.Path()), before) << "the directory changed";
        return;
    }
    ASSERT_TRUE(AwaitReady(server));
    EXPECT_EQ(Visible(RunClient(path).Output), Visible(ServedTranscript));
    ExpectCleanStop(StopWith(server, SIGTERM));
    std::vector<std::string> expected = before;
    std::erase(expected, "pipe.sock");
    std::erase(expected, "pipe.sock.lock");
    EXPECT_EQ(ListDirectory(dir_.Path()), expected) << "the socket file or its lock file was left behind";
}

void Nothing(std::string const&, std::string const&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUp,
    ::testing::Values(
        StartUpCase{"NothingThere", Nothing, true, ""},
        StartUpCase{"StaleSocket", [](std::string const&, std::string const& path) { ASSERT_TRUE(MakeStaleSocket(path)); },
                    true, ""},
        StartUpCase{"StaleSocketAndStaleLock",
                    [](std::string const&, std::string const& path) {
                        ASSERT_TRUE(MakeStaleSocket(path));
                        WriteWholeFile(path + ".lock", "");
                    },
                    true, ""},
        StartUpCase{"RegularFile",
                    [](std::string const&, std::string const& path) { WriteWholeFile(path, "keep me"); }, false,
                    "a file that is not a socket is in the way"},
        StartUpCase{"Directory", [](std::string const&, std::string const& path) { ::mkdir(path.c_str(), 0700); },
                    false, "it is a directory: a socket needs a file name of its own, as in DIRECTORY/NAME.sock"},
        StartUpCase{"Fifo", [](std::string const&, std::string const& path) { ::mkfifo(path.c_str(), 0600); },
                    false, "a file that is not a socket is in the way"},
        StartUpCase{"SymlinkToNothing",
                    [](std::string const&, std::string const& path) { (void)::symlink("nowhere", path.c_str()); },
                    false, "a file that is not a socket is in the way"},
        StartUpCase{"SymlinkToStaleSocket",
                    [](std::string const& dir, std::string const& path) {
                        ASSERT_TRUE(MakeStaleSocket(dir + "/elsewhere.sock"));
                        (void)::symlink("elsewhere.sock", path.c_str());
                    },
                    false, "a file that is not a socket is in the way"},
        StartUpCase{"StaleSocketOfAnotherUser",
                    [](std::string const&, std::string const& path) {
                        ASSERT_TRUE(MakeStaleSocket(path));
                        (void)::lchown(path.c_str(), OtherUser, OtherUser);
                    },
                    false, "a stale socket of another user is in the way"},
        StartUpCase{"LockFileIsASymlink",
                    [](std::string const& dir, std::string const& path) {
                        WriteWholeFile(dir + "/target", "keep me");
                        (void)::symlink("target", (path + ".lock").c_str());
                    },
                    false, "its lock file is a symbolic link"},
        StartUpCase{"LockFileIsADirectory",
                    [](std::string const&, std::string const& path) { ::mkdir((path + ".lock").c_str(), 0700); },
                    false, "its lock file is not a regular file"}),
    CaseName);

// A name in use stays with the server that has it, path or abstract, whether
// the other is one of ours or any listening socket.
TEST_F(ServerSecurity, NameInUseIsRefusedWithExitCode1AndTheFirstServerGoesOn) {
    for (std::string const& name : {dir_.File("taken.sock"), AbstractName("taken")}) {
        SCOPED_TRACE(name);
        ServerProcess first({name});
        ASSERT_TRUE(first.Ready());
        Outcome const second = RunChild(ServerOptionsFor({name}));
        EXPECT_EQ(second.ExitCode, 1);
        EXPECT_EQ(Visible(second.Errors), Visible("tarnek-server: unable to bind " + name + ": address in use\n"));
        EXPECT_EQ(Visible(RunClient(name).Output), Visible(ServedTranscript));
    }
    // A listener that is not ours and takes no lock.
    std::string const path = dir_.File("foreign.sock");
    int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    Outcome const refused = RunChild(ServerOptionsFor({path}));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(Visible(refused.Errors), Visible("tarnek-server: unable to bind " + path + ": address in use\n"));
    EXPECT_EQ(EntryStatus(path).st_mode & S_IFMT, static_cast<mode_t>(S_IFSOCK));
    ::close(fd);
}

TEST_F(ServerSecurity, BadCommandLineExits2WithTheProblemAndWhereToReadMore) {
    Outcome const run = RunChild(ServerOptionsFor({"--timeout", "0", dir_.File("x.sock")}));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(Visible(run.Errors), Visible("tarnek-server: the timeout is whole seconds from 1 to 86400, not '0'\n"
                                           "Try 'tarnek-server --help' for more information.\n"));
    EXPECT_EQ(ListDirectory(dir_.Path()), std::vector<std::string>{});
}

TEST_F(ServerSecurity, VersionIsOneLineAndServesNothing) {
    Outcome const run = RunChild(ServerOptionsFor({dir_.File("x.sock"), "--version"}));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(Visible(run.Output), Visible("tarnek-server " TARNEK_TEST_VERSION "\n"));
    EXPECT_EQ(ListDirectory(dir_.Path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Modes: the socket file has its final mode from the start, whatever umask
// the server inherits.

struct ModeCase {
    char const* Name;
    bool AnyUser;
    mode_t InheritedUmask;
    mode_t Expected;
};

void PrintTo(ModeCase const& c, std::ostream* os) { *os << c.Name; }

class SocketMode : public ServerSecurity, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SocketMode, IsExactlyTheOneAskedFor) {
    ModeCase const& c = GetParam();
    std::string const path = dir_.File("mode.sock");
    mode_t const previous = ::umask(c.InheritedUmask);
    std::vector<std::string> arguments{path};
    if (c.AnyUser)
        arguments.insert(arguments.begin(), "--any-user");
    ServerProcess server(arguments);
    ::umask(previous);
    ASSERT_TRUE(server.Ready());
    EXPECT_EQ(EntryStatus(path).st_mode & 07777, c.Expected);
    EXPECT_EQ(EntryStatus(path + ".lock").st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketMode,
                         ::testing::Values(ModeCase{"OwnerOnlyUnderUmask000", false, 0, 0600},
                                           ModeCase{"OwnerOnlyUnderUmask077", false, 077, 0600},
                                           ModeCase{"AnyUserUnderUmask000", true, 0, 0666},
                                           ModeCase{"AnyUserUnderUmask077", true, 077, 0666}),
                         CaseName);

// ---------------------------------------------------------------------------
// Users: another user's client is turned away unless --any-user is given.
// The abstract name has no file mode in the way, so it shows the server's own
// check; the path shows the file's mode as well.

struct UserCase {
    char const* Name;
    bool Abstract;
    bool AnyUser;
};

void PrintTo(UserCase const& c, std::ostream* os) { *os << c.Name; }

class OtherUserClient : public ServerSecurity, public ::testing::WithParamInterface<UserCase> {};

TEST_P(OtherUserClient, IsServedOnlyWithAnyUser) {
    UserCase const& c = GetParam();
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    if (c.Abstract && !c.AnyUser && !TARNEK_HAVE_SO_PEERCRED)
        GTEST_SKIP() << "this build serves no abstract name to its own user alone (AbstractNameNeedsAnyUser...)";
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    std::string const name = c.Abstract ? AbstractName("user") : dir_.File("user.sock");
    std::vector<std::string> arguments{name};
    if (c.AnyUser)
        arguments.push_back("--any-user");
    ServerProcess server(arguments);
    ASSERT_TRUE(server.Ready());
    Outcome const other = RunClient(name, true);
    EXPECT_EQ(Visible(other.Output), Visible(c.AnyUser ? ServedTranscript : RefusedTranscript));
    EXPECT_EQ(other.ExitCode, 0);
    EXPECT_EQ(Visible(RunClient(name).Output), Visible(ServedTranscript)) << "our own user is always served";
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherUserClient,
                         ::testing::Values(UserCase{"AbstractOwnUserOnly", true, false},
                                           UserCase{"AbstractAnyUser", true, true},
                                           UserCase{"PathOwnUserOnly", false, false},
                                           UserCase{"PathAnyUser", false, true}),
                         CaseName);

// Where the server cannot tell users apart (no SO_PEERCRED), only a socket
// file's mode keeps other users out: an abstract name, which has no mode, is
// served only with --any-user; and a path is closed to every other user by
// its mode alone (OtherUserClient's path cases show it in such a build).
TEST_F(ServerSecurity, AbstractNameNeedsAnyUserWhereUsersCannotBeToldApart) {
    std::string const name = AbstractName("nomode");
    if (TARNEK_HAVE_SO_PEERCRED) {
        ServerProcess served({name});
        EXPECT_TRUE(served.Ready()) << "a build that tells users apart serves it to its own user";
        return;
    }
    Outcome const refused = RunChild(ServerOptionsFor({name}));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(Visible(refused.Errors),
              Visible("tarnek-server: unable to bind " + name +
                      ": this build cannot tell users apart, and an abstract name has no file mode to keep other "
                      "users out; serve a path, or give --any-user\n"));
    ServerProcess served({"--any-user", name});
    EXPECT_TRUE(served.Ready());
}

// ---------------------------------------------------------------------------
// Stopping: each signal that would end the server ends it cleanly: exit 0,
// socket and lock file removed, every running program and what it started
// ended.

struct StopCase {
    char const* Name;
    int Signal;
};

void PrintTo(StopCase const& c, std::ostream* os) { *os << c.Name; }

class StopSignal : public ServerSecurity, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignal, RemovesTheFileAndEndsRunningPrograms) {
    TempDirectory scratch;
    std::string const path = dir_.File("stop.sock");
    std::string const pidFile = scratch.File("pids");
    ChildProcess server(ServerOptionsFor(
        {"--timeout", "60", path, "--exec", "/bin/sh", "-c", LeavesAChild("exec sleep 300"), "sh", pidFile}));
    ASSERT_TRUE(AwaitReady(server));

    ChildOptions client;
    client.Arguments = {TARNEK_CLIENT_PATH, path};
    client.Input = InputKind::Bytes;
    client.InputBytes = "wait\r\n";
    ChildProcess waiting(client);
    std::vector<pid_t> const programs = AwaitPids(pidFile, 2);
    ASSERT_EQ(programs.size(), 2u);

    Outcome const end = StopWith(server, GetParam().Signal);
    ExpectCleanStop(end);
    EXPECT_EQ(ListDirectory(dir_.Path()), std::vector<std::string>{}) << "socket or lock file left behind";
    for (pid_t const pid : programs)
        EXPECT_TRUE(EndsWithin(pid, 5s)) << "program " << pid << " outlived the server";
    EXPECT_EQ(Visible(waiting.Wait().Output), Visible(Answered(BrokenPipe) + std::string(Prompt)));
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignal,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Int", SIGINT},
                                           StopCase{"Hup", SIGHUP}, StopCase{"Usr1", SIGUSR1},
                                           StopCase{"Alrm", SIGALRM}),
                         CaseName);

// A signal the server was started with ignored stays ignored (SIGHUP under
// nohup), except SIGINT and SIGTERM, which a shell ignores for background
// jobs without being asked.
TEST_F(ServerSecurity, InheritedIgnoredSignalsStayIgnoredExceptIntAndTerm) {
    std::string const name = dir_.File("ignored.sock");
    ChildOptions options = ServerOptionsFor({name});
    options.Arguments.insert(options.Arguments.begin(), {"/bin/sh", "-c", "trap '' HUP INT TERM; exec \"$@\"", "sh"});
    ChildProcess server(options);
    ASSERT_TRUE(AwaitReady(server));
    ::kill(server.Pid(), SIGHUP);
    std::this_thread::sleep_for(200ms);  // what SIGHUP would do, it would have done by now
    EXPECT_FALSE(HasEnded(server.Pid())) << "SIGHUP stopped the server";
    EXPECT_EQ(Visible(RunClient(name).Output), Visible(ServedTranscript)) << "SIGHUP was not ignored";
    ExpectCleanStop(StopWith(server, SIGINT));
}

// ---------------------------------------------------------------------------
// Programs: whatever a program leaves running in its process group ends with
// its exchange, however the exchange ends.

struct GroupCase {
    char const* Name;
    std::string_view Then;      // what the program does after starting its child
    bool ChildHoldsOutput;
    bool ClientLeaves;          // the client hangs up while the program runs
    std::string_view Reply;     // what the client shows
};

void PrintTo(GroupCase const& c, std::ostream* os) { *os << c.Name; }

class ProgramGroup : public ServerSecurity, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(ProgramGroup, EndsWithTheExchange) {
    GroupCase const& c = GetParam();
    std::string const name = AbstractName("group");
    std::string const pidFile = dir_.File("pids");
    ServerProcess server({"--timeout", "1", name, "--exec", "/bin/sh", "-c", LeavesAChild(c.Then, c.ChildHoldsOutput), "sh", pidFile});
    ASSERT_TRUE(server.Ready());

    if (c.ClientLeaves) {
        int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        });
        upper.copy(address.sun_path + 1, upper.size());
        auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + upper.size());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
        ASSERT_EQ(::send(fd, "x", 1, 0), 1);
        ASSERT_EQ(AwaitPids(pidFile, 2).size(), 2u);
        ::close(fd);
    } else {
        EXPECT_EQ(Visible(RunClient(name, false, "x\r\n").Output),
                  Visible(Answered(c.Reply) + std::string(Prompt)));
    }
    std::vector<pid_t> const programs = AwaitPids(pidFile, 2);
    ASSERT_EQ(programs.size(), 2u);
    for (pid_t const pid : programs)
        EXPECT_TRUE(EndsWithin(pid, 5s)) << "process " << pid << " outlived its exchange";
    // And the program has been reaped: no child of the server is left.
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (!ChildrenOf(server.Pid()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ChildrenOf(server.Pid()).empty()) << "the program was not reaped";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramGroup,
    ::testing::Values(GroupCase{"ReplySent", "printf done", false, false, "done"},
                      GroupCase{"ProgramFailed", "exit 3", false, false, "Broken pipe"},
                      // The program exits at once, but its child holds its
                      // standard output open: the reply never completes, and
                      // the timeout ends the exchange.
                      GroupCase{"TimedOutAfterTheProgramExited", "echo started", true, false, "Broken pipe"},
                      GroupCase{"TimedOutWhileTheProgramRuns", "exec sleep 300", false, false, "Broken pipe"},
                      GroupCase{"ClientLeft", "exec sleep 300", false, true, ""}),
    CaseName);

// ---------------------------------------------------------------------------
// What a program leaves in a session of its own (setsid), out of reach of
// its process group, ends with the exchange all the same: however the
// exchange ends, and whether the program is still its parent or it was
// orphaned while the exchange ran.

struct SessionCase {
    char const* Name;
    std::string_view Then;  // what the program does once its child has its own session
    bool Orphaned;          // the child's parent (a subshell) ends at once
    enum class End { Reply, Timeout, ClientLeaves, ServerStops } How;
};

void PrintTo(SessionCase const& c, std::ostream* os) { *os << c.Name; }

// Starts `sleep` in a session of its own, as a child of the program or of a
// subshell that ends at once, waits until it leads its session, writes the
// program's id and the sleeper's to $1, one a line, then does what the case
// asks.
std::string LeavesASession(std::string_view then, bool orphaned) {
    std::string script = orphaned ? "(setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$1.child\"); "
                                    "child=$(cat \"$1.child\"); "
                                  : "setsid sleep 300 </dev/null >/dev/null 2>&1 & child=$!; ";
    script += "while [ \"$(cut -d' ' -f6 /proc/$child/stat 2>/dev/null)\" != \"$child\" ]; do :; done; ";
    script += "echo $$ > \"$1.tmp\"; echo $child >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; ";
    return script + std::string(then);
}

class ProgramSession : public ServerSecurity, public ::testing::WithParamInterface<SessionCase> {
protected:
    void SetUp() override {
        if (!TARNEK_HAVE_SUBREAPER)
            GTEST_SKIP() << "this build adopts no descendants (no child subreaper): the manual says so";
    }
};

TEST_P(ProgramSession, EndsWithTheExchange) {
    SessionCase const& c = GetParam();
    std::string const name = AbstractName("session");
    std::string const pidFile = dir_.File("pids");
    ServerProcess server({"--timeout", "1", name, "--exec", "/bin/sh", "-c", LeavesASession(c.Then, c.Orphaned), "sh", pidFile});
    ASSERT_TRUE(server.Ready());

    ChildOptions client;
    client.Arguments = {TARNEK_CLIENT_PATH, name};
    client.Input = InputKind::Pipe;
    ChildProcess session(client);
    ASSERT_TRUE(session.WriteInput("x\r\n"));
    std::vector<pid_t> const pids = AwaitPids(pidFile, 2);
    ASSERT_EQ(pids.size(), 2u);
    std::string const replied = Answered(c.How == SessionCase::End::Reply ? "done" : BrokenPipe) + std::string(Prompt);
    switch (c.How) {
    case SessionCase::End::Reply:
    case SessionCase::End::Timeout:
        EXPECT_EQ(Visible(session.ReadOutputUntilLength(replied.size())), Visible(replied));
        break;
    case SessionCase::End::ClientLeaves:
        ::kill(session.Pid(), SIGKILL);
        break;
    case SessionCase::End::ServerStops:
        ExpectCleanStop(server.Stop());
        break;
    }
    for (pid_t const pid : pids)
        EXPECT_TRUE(EndsWithin(pid, 5s)) << "process " << pid << " outlived its exchange";
    if (c.How != SessionCase::End::ServerStops) {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (!ChildrenOf(server.Pid()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(ChildrenOf(server.Pid()).empty()) << "what the server adopted was not reaped";
    }
    for (pid_t const pid : pids)
        ::kill(pid, SIGKILL);  // whatever a failure left behind
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramSession,
    ::testing::Values(SessionCase{"ReplySent", "printf done", false, SessionCase::End::Reply},
                      SessionCase{"ReplySentOrphaned", "printf done", true, SessionCase::End::Reply},
                      SessionCase{"TimedOut", "exec sleep 300", false, SessionCase::End::Timeout},
                      SessionCase{"TimedOutOrphaned", "exec sleep 300", true, SessionCase::End::Timeout},
                      SessionCase{"ClientLeft", "exec sleep 300", false, SessionCase::End::ClientLeaves},
                      SessionCase{"ServerStopped", "exec sleep 300", false, SessionCase::End::ServerStops},
                      SessionCase{"ServerStoppedOrphaned", "exec sleep 300", true, SessionCase::End::ServerStops}),
    CaseName);

// ---------------------------------------------------------------------------
// Only what the programs leave is ended: a child the server already had when
// it started (`daemon & exec tarnek-server ...`), in the server's process
// group or in a session of its own, and one that comes to the server later
// from such a child, live on through exchanges and the server's stop, never
// signalled.

struct ForeignCase {
    char const* Name;
    std::string_view Starts;  // shell words that start `sleep` and write its id to $3
    bool Orphaned;            // its parent (a subshell) ends a moment after the server starts
};

void PrintTo(ForeignCase const& c, std::ostream* os) { *os << c.Name; }

class ForeignChild : public ServerSecurity, public ::testing::WithParamInterface<ForeignCase> {
protected:
    void SetUp() override {
        if (!TARNEK_HAVE_SUBREAPER)
            GTEST_SKIP() << "this build adopts nothing (no child subreaper): no child of another is ever signalled";
    }
};

// Its parent's id, from /proc (0 when it is gone).
pid_t ParentOf(pid_t pid) {
    int const fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::array<char, 512> text{};
    ssize_t const got = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    std::string_view const line(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    std::size_t const close = line.rfind(')');
    if (close == std::string_view::npos || close + 4 >= line.size())
        return 0;
    return static_cast<pid_t>(std::atol(line.data() + close + 4));  // ") S PPID"
}

TEST_P(ForeignChild, LivesOnThroughExchangesAndTheStop) {
    ForeignCase const& c = GetParam();
    std::string const name = AbstractName("foreign");
    std::string const pidFile = dir_.File("pid");
    std::string script(c.Starts);
    script += "exec \"$1\" \"$2\" --exec cat";
    ChildOptions options;
    options.Arguments = {"/bin/sh", "-c", script, "sh", TARNEK_SERVER_PATH, name, pidFile};
    options.Output = OutputKind::Capture;
    options.WatchdogLimit = 30s;
    ChildProcess server(options);
    ASSERT_TRUE(AwaitReady(server));
    std::vector<pid_t> const pids = AwaitPids(pidFile, 1);
    ASSERT_EQ(pids.size(), 1u);
    pid_t const foreign = pids[0];
    if (c.Orphaned) {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (ParentOf(foreign) != server.Pid() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(ParentOf(foreign), server.Pid()) << "the server did not adopt it";
    }

    for (std::string const request : {"one", "two"}) {
        ChildOptions client;
        client.Arguments = {TARNEK_CLIENT_PATH, "-c", request, name};
        client.WatchdogLimit = 10s;
        EXPECT_EQ(Visible(RunChild(client).Output), Visible(request + "\n"));
    }
    EXPECT_FALSE(EndsWithin(foreign, 1s)) << "the server ended a process its programs did not start";
    ExpectCleanStop(StopWith(server, SIGTERM));
    EXPECT_FALSE(EndsWithin(foreign, 1s)) << "the stopping server ended a process its programs did not start";
    ::kill(foreign, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignChild,
    ::testing::Values(
        ForeignCase{"InTheServersGroup", "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$3.tmp\"; mv \"$3.tmp\" \"$3\"; ",
                    false},
        ForeignCase{"InASessionOfItsOwn",
                    "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$3.tmp\"; mv \"$3.tmp\" \"$3\"; ", false},
        ForeignCase{"OrphanedAfterTheStart",
                    "(sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$3.tmp\"; mv \"$3.tmp\" \"$3\"; sleep 1) "
                    "</dev/null >/dev/null 2>&1 & ",
                    true}),
    CaseName);

// ---------------------------------------------------------------------------
// One name, one server: of two started at the same moment on one name,
// exactly one serves and the other is refused.

TEST_F(ServerSecurity, TwoServersStartedAtOnceOneServesTheOtherIsRefused) {
    constexpr int Rounds = 40;
    for (int round = 0; round < Rounds; ++round) {
        std::string const name = round % 4 == 3 ? AbstractName("twice") : dir_.File("twice.sock");
        ChildProcess a(ServerOptionsFor({name}));
        ChildProcess b(ServerOptionsFor({name}));
        bool const aReady = AwaitReady(a);
        bool const bReady = AwaitReady(b);
        ASSERT_NE(aReady, bReady) << "round " << round << ": " << (aReady ? "both" : "neither") << " served";
        ChildProcess& serving = aReady ? a : b;
        ChildProcess& refused = aReady ? b : a;
        Outcome const loser = refused.Wait();
        EXPECT_EQ(loser.ExitCode, 1);
        EXPECT_EQ(Visible(loser.Errors), Visible("tarnek-server: unable to bind " + name + ": address in use\n"));
        ASSERT_EQ(Visible(RunClient(name).Output), Visible(ServedTranscript)) << "round " << round;
        ExpectCleanStop(StopWith(serving, SIGTERM));
    }
}

// ---------------------------------------------------------------------------
// A standard error that nobody reads never stops the server.

// A pipe whose buffer is full; the writing end is left blocking, as a
// program that inherits it would find it.
struct FullPipe {
    int Read = -1;
    int Write = -1;
    FullPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        Read = ends[0];
        Write = ends[1];
        Fill();
    }
    void Fill() const {
        ::fcntl(Write, F_SETFL, O_NONBLOCK);
        std::array<char, 4096> filler{};
        filler.fill('.');
        while (::write(Write, filler.data(), filler.size()) > 0) {
        }
        ::fcntl(Write, F_SETFL, 0);
    }
    ~FullPipe() {
        ::close(Read);
        ::close(Write);
    }
    std::string Drain() const {
        std::string bytes;
        ::fcntl(Read, F_SETFL, O_NONBLOCK);
        std::array<char, 4096> chunk{};
        ssize_t got;
        while ((got = ::read(Read, chunk.data(), chunk.size())) > 0)
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        return bytes;
    }
};

TEST_F(ServerSecurity, FullStandardErrorNeitherBlocksServingNorStopping) {
    FullPipe errors;
    ASSERT_GE(errors.Write, 0);
    std::string const name = AbstractName("stderr");
    std::string const program = "false";
    ChildOptions options = ServerOptionsFor({name, "--exec", program});
    options.Errors = ErrorKind::Descriptor;
    options.ErrorDescriptor = errors.Write;
    ChildProcess server(options);
    ASSERT_TRUE(AwaitReady(server));

    // Each request's program fails: one error line each, none of which
    // fits.
    Outcome const first = RunClient(name, false, "a\r\nb\r\nquit\r\n");
    EXPECT_FALSE(first.TimedOut) << "the server stopped serving";
    EXPECT_EQ(Visible(first.Output), Visible(Answered(BrokenPipe) + Answered(BrokenPipe) + Answered(BrokenPipe)));

    // Once there is room, the count comes first, then the line itself.
    std::string const filler = errors.Drain();
    EXPECT_EQ(filler.find_first_not_of('.'), std::string::npos) << "written into a full pipe: " << Visible(filler);
    EXPECT_EQ(Visible(RunClient(name, false, "quit\r\n").Output), Visible(Answered(BrokenPipe)));
    std::string const line =
        "tarnek-server: no reply to a request on " + name + ": " + program + " failed (it did not exit with status 0)\n";
    EXPECT_EQ(Visible(errors.Drain()),
              Visible("tarnek-server: 3 error lines could not be written (standard error was not ready)\n" + line));

    // Full again, with a line waiting to be counted: SIGTERM is still
    // answered at once.
    errors.Fill();
    EXPECT_EQ(Visible(RunClient(name, false, "quit\r\n").Output), Visible(Answered(BrokenPipe)));
    ExpectCleanStop(StopWith(server, SIGTERM));
}

// ---------------------------------------------------------------------------
// Descriptor limits, measured from what an idle server holds (whatever it
// inherited included).

// The descriptors an idle server serving `name` holds.
std::size_t IdleServerDescriptors(std::vector<std::string> const& arguments) {
    ServerProcess probe(arguments);
    return probe.Ready() ? OpenDescriptors(probe.Pid()).size() : 0;
}

// The ready line means the server can serve: at any descriptor limit it
// either says it is ready and then keeps serving until stopped, or it never
// says so and fails with one line. Tried from one above what an idle server
// holds down to the first limit that fails, which is the one that lets the
// listener be bound but not the loop be made.

TEST_F(ServerSecurity, ReadyLineOnlyFromAServerThatServes) {
    std::string const name = AbstractName("ready");
    std::size_t const idle = IdleServerDescriptors({name});
    ASSERT_GT(idle, 0u);
    bool sawReady = false;
    bool sawFailure = false;
    for (unsigned long limit = idle + 1; limit > 0 && !sawFailure; --limit) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        ChildOptions options = ServerOptionsFor({name});
        options.DescriptorLimit = limit;
        ChildProcess server(options);
        if (AwaitReady(server)) {
            sawReady = true;
            Outcome const end = StopWith(server, SIGTERM);
            ExpectCleanStop(end);
            EXPECT_EQ(Visible(end.Errors), "");
        } else {
            sawFailure = true;
            Outcome const end = server.Wait();
            EXPECT_EQ(Visible(end.Output), "");
            EXPECT_TRUE(end.Exited);
            EXPECT_EQ(end.ExitCode, 1);
            EXPECT_TRUE(end.Errors.starts_with("tarnek-server: unable to ") && end.Errors.ends_with("\n") &&
                        end.Errors.find('\n') == end.Errors.size() - 1)
                << Visible(end.Errors);
        }
    }
    EXPECT_TRUE(sawReady) << "the server did not serve with a descriptor to spare";
    EXPECT_TRUE(sawFailure) << "no limit was low enough to fail";
}

// Few descriptors: every accepted --exec request still gets its program. The
// limit is what an idle server holds plus a few, over enough cases that in
// some of them an accept would take the last descriptors its program needs.

class DescriptorShortage : public ServerSecurity, public ::testing::WithParamInterface<unsigned long> {};

TEST_P(DescriptorShortage, NoAcceptedRequestLacksItsProgram) {
    std::string const name = AbstractName("fds");
    std::vector<std::string> const arguments{name, "--exec", "/bin/sh", "-c", "sleep 0.05; cat"};
    std::size_t const idle = IdleServerDescriptors(arguments);
    ASSERT_GT(idle, 0u);
    ChildOptions options = ServerOptionsFor(arguments);
    options.Errors = ErrorKind::Inherit;  // as the probe had it
    options.DescriptorLimit = idle + GetParam();
    ChildProcess server(options);
    ASSERT_TRUE(AwaitReady(server));

    constexpr int Clients = 8;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < Clients; ++i) {
        ChildOptions client;
        client.Arguments = {TARNEK_CLIENT_PATH, name};
        client.Input = InputKind::Bytes;
        client.InputBytes = "request " + std::to_string(i) + "\r\nquit\r\n";
        client.WatchdogLimit = 15s;
        clients.push_back(std::make_unique<ChildProcess>(client));
    }
    for (int i = 0; i < Clients; ++i)
        EXPECT_EQ(Visible(clients[i]->Wait().Output),
                  Visible(Answered("request " + std::to_string(i)) + Answered("quit")));
    ExpectCleanStop(StopWith(server, SIGTERM));
}

// One program needs six descriptors while it starts (its connection, two
// pipes, its pidfd).
INSTANTIATE_TEST_SUITE_P(SpareDescriptors, DescriptorShortage, ::testing::Range(6ul, 14ul),
                         [](auto const& p) { return "IdlePlus" + std::to_string(p.param); });

// ---------------------------------------------------------------------------
// Names are shown with their control bytes escaped, on both streams.

TEST_F(ServerSecurity, ControlBytesInNamesAreEscapedInEveryLine) {
    for (auto const& [name, shown] :
         {std::pair{dir_.File("a\nb\x1b[1m"), dir_.File("a\\x0Ab\\x1B[1m")},
          std::pair{std::string("\\PIPE\\x\ty\x7f") + std::to_string(::getpid()),
                    std::string("\\PIPE\\x\\x09y\\x7F") + std::to_string(::getpid())},
          std::pair{dir_.File("c\x9b" "d\xc2\x85\xc3\xa9\xff"), dir_.File("c\\x9Bd\\xC2\\x85\xc3\xa9\\xFF")}}) {
        ChildProcess server(ServerOptionsFor({name}));
        EXPECT_EQ(Visible(server.ReadOutputUntil("\n")), Visible(std::string(ReadyPrefix) + shown + "\n"));
        Outcome const second = RunChild(ServerOptionsFor({name}));
        EXPECT_EQ(Visible(second.Errors), Visible("tarnek-server: unable to bind " + shown + ": address in use\n"));
        ExpectCleanStop(StopWith(server, SIGTERM));
    }
}


// ---------------------------------------------------------------------------
// Refused users: the server says whom it refused, in few enough lines that a
// flood cannot fill its log, and the refused client's --explain says why.

constexpr std::string_view RefusedLineStart = "tarnek-server: refused a connection of user 65534 (process ";
constexpr std::string_view LeftOutLineEnd = " more refused connections not shown (at most 10 a second are)";

TEST_F(ServerSecurity, RefusedConnectionsAreReportedAtMostTenLinesASecond) {
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    if (!TARNEK_HAVE_SO_PEERCRED)
        GTEST_SKIP() << "this build refuses no connection itself: the socket file's mode does";
    std::string const name = AbstractName("refusals");
    ChildProcess server(ServerOptionsFor({name}));
    ASSERT_TRUE(AwaitReady(server));

    // The other user connects and hangs up again and again, as fast as it can.
    constexpr int Flood = 200;
    auto const start = std::chrono::steady_clock::now();
    PipeAddress address{};
    ASSERT_EQ(MapPipeName(name, address), PipeAddressKind::Abstract);
    pid_t const flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
        if (::setresgid(OtherUser, OtherUser, OtherUser) != 0 || ::setresuid(OtherUser, OtherUser, OtherUser) != 0)
            ::_exit(2);
        for (int i = 0; i < Flood; ++i) {
            int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr const*>(&address.Address), address.Length) != 0)
                ::_exit(3);
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(flooder, &status, 0), flooder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flood could not connect: " << status;
    // Accepted in order: once our own exchange is served, so is every refusal.
    EXPECT_EQ(Visible(RunClient(name).Output), Visible(ServedTranscript));
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    Outcome const end = StopWith(server, SIGTERM);
    ExpectCleanStop(end);

    int shown = 0;
    long leftOut = 0;
    std::string const refusedEnd = ") to " + name + ": it serves only user 0 (--any-user serves every user)";
    std::size_t begin = 0;
    for (std::size_t stop; (stop = end.Errors.find('\n', begin)) != std::string::npos; begin = stop + 1) {
        std::string_view const line(end.Errors.data() + begin, stop - begin);
        if (line.starts_with(RefusedLineStart) && line.ends_with(refusedEnd)) {
            ++shown;
        } else if (line.starts_with("tarnek-server: ") && line.ends_with(LeftOutLineEnd)) {
            leftOut += std::stol(std::string(line.substr(15)));
        } else {
            ADD_FAILURE() << "unexpected line: " << Visible(line);
        }
    }
    EXPECT_EQ(begin, end.Errors.size()) << "a line without its end";
    EXPECT_EQ(shown + leftOut, Flood) << "every refusal is shown or counted";
    EXPECT_GE(shown, 10);
    EXPECT_LE(shown, 10 * (seconds.count() + 2)) << "in " << seconds.count() << " s";
    EXPECT_GT(leftOut, 0) << "a flood of " << Flood << " in " << seconds.count() << " s was not cut short";
}

struct ExplainCase {
    char const* Name;
    bool AnyUser;
    std::string_view Errors;  // what the other user's client writes on standard error
};

void PrintTo(ExplainCase const& c, std::ostream* os) { *os << c.Name; }

class RefusedClientExplains : public ServerSecurity, public ::testing::WithParamInterface<ExplainCase> {};

TEST_P(RefusedClientExplains, NamesTheServersUserAndAnyUser) {
    ExplainCase const& c = GetParam();
    if (std::string const why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << "no second user: " << why;
    if (!TARNEK_HAVE_SO_PEERCRED)
        GTEST_SKIP() << "this build refuses no connection itself: the socket file's mode does";
    std::string const name = AbstractName("explain");
    std::vector<std::string> arguments{name};
    if (c.AnyUser)
        arguments.push_back("--any-user");
    ServerProcess server(arguments);
    ASSERT_TRUE(server.Ready());
    ChildOptions options;
    options.Arguments = AsOtherUser({TARNEK_CLIENT_PATH, "--explain", "-c", "hello", name});
    options.WatchdogLimit = 10s;
    Outcome const other = RunChild(options);
    std::string expected(c.Errors);
    for (std::size_t at; (at = expected.find("NAME")) != std::string::npos;)
        expected.replace(at, 4, name);
    EXPECT_EQ(Visible(other.Errors), Visible(expected));
    EXPECT_EQ(other.ExitCode, c.AnyUser ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedClientExplains,
    ::testing::Values(ExplainCase{"OwnUserServer", false,
                                  "tarnek: NAME: the server closed the connection without a reply (result 109); "
                                  "the server runs as user 0 (root), not as you: it serves other users only when "
                                  "started with --any-user\n"},
                      ExplainCase{"AnyUserServer", true, ""}),
    CaseName);

}  // namespace
}  // namespace tarnek::test
