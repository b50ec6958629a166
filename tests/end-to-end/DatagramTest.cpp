// The client against datagram sockets: servers of the tests' own that
// answer, stay mute, or let a third sender try to answer first; the real
// chronyd (its command socket, asked in its binary protocol, compared with
// socat) and rsyslogd (imuxsock, which never answers, checked in its log
// file); the private reply directory, made safely, gone after every end;
// and --list --all naming the kind.

#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnek::test {
namespace {

using namespace std::string_literals;

// The client, its private reply directory made under `tmpdir`.
Outcome RunTarnek(std::vector<std::string> const& arguments, std::string const& tmpdir) {
    return RunClientOnce(arguments, std::nullopt, {"TMPDIR=" + tmpdir});
}

sockaddr_un PathAddress(std::string const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    return address;
}

UniqueFd BoundDatagramSocket(std::string const& path) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un const address = PathAddress(path);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
    return socket;
}

// The entries of a directory whose names begin with `stem`.
std::vector<std::string> EntriesNamed(std::string const& directory, std::string_view stem) {
    std::vector<std::string> found;
    if (DIR* const entries = ::opendir(directory.c_str())) {
        while (dirent const* entry = ::readdir(entries))
            if (std::string_view(entry->d_name).starts_with(stem))
                found.emplace_back(entry->d_name);
        ::closedir(entries);
    }
    return found;
}

// What a datagram server of ours does with each datagram.
enum class Behaviour {
    Echo,         // answers "got:" and the request
    Mute,         // answers nothing
    Large,        // answers 300 bytes
    ThirdSender,  // another socket of the test's sends to the client first, then the answer comes
};

// A datagram server of the tests' own, on a thread until dropped: it keeps
// what came, from whom, and how the sender's directory looked.
class DatagramServer {
public:
    struct Seen {
        std::string Request;
        std::string Sender;
        mode_t DirectoryMode = 0;
        uid_t DirectoryOwner = 0;
        int ThirdSenderError = 0;  // errno of the third sender's send, 0: it went through
    };

    DatagramServer(std::string path, Behaviour behaviour)
        : path_(std::move(path)), behaviour_(behaviour), socket_(BoundDatagramSocket(path_)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~DatagramServer() {
        stop_ = true;
        ::shutdown(socket_.Get(), SHUT_RDWR);
        thread_.join();
    }
    DatagramServer(DatagramServer const&) = delete;
    DatagramServer& operator=(DatagramServer const&) = delete;

    std::vector<Seen> SeenSoFar() {
        std::lock_guard const lock(mutex_);
        return seen_;
    }

    // What came, once `count` datagrams have (a client that sends without
    // waiting may be gone before the thread has noted its datagram), or
    // the watchdog's time has passed; then a moment more, so that one more
    // than expected shows.
    std::vector<Seen> SeenOnce(std::size_t count) {
        auto const deadline = std::chrono::steady_clock::now() + Watchdog;
        while (SeenSoFar().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return SeenSoFar();
    }

private:
    void Serve() {
        for (;;) {
            char buffer[4096];
            sockaddr_un sender{};
            socklen_t senderLength = sizeof sender;
            ssize_t const got = ::recvfrom(socket_.Get(), buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (got < 0 || stop_)
                return;
            Seen seen{std::string(buffer, static_cast<std::size_t>(got)),
                      senderLength > offsetof(sockaddr_un, sun_path) ? std::string(sender.sun_path) : ""};
            struct stat directory {};
            if (std::string::size_type const slash = seen.Sender.rfind('/');
                slash != std::string::npos && ::lstat(seen.Sender.substr(0, slash).c_str(), &directory) == 0) {
                seen.DirectoryMode = directory.st_mode;
                seen.DirectoryOwner = directory.st_uid;
            }
            std::string reply = "got:" + seen.Request;
            if (behaviour_ == Behaviour::Large)
                reply = std::string(300, 'L');
            if (behaviour_ == Behaviour::ThirdSender) {
                UniqueFd other = BoundDatagramSocket(path_ + ".other");
                sockaddr_un const to = PathAddress(seen.Sender);
                if (::sendto(other.Get(), "forged", 6, 0, reinterpret_cast<sockaddr const*>(&to), sizeof to) < 0)
                    seen.ThirdSenderError = errno;
                ::unlink((path_ + ".other").c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            {
                std::lock_guard const lock(mutex_);
                seen_.push_back(seen);
            }
            if (behaviour_ != Behaviour::Mute && !seen.Sender.empty())
                (void)::sendto(socket_.Get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                               senderLength);
        }
    }

    std::string path_;
    Behaviour behaviour_;
    UniqueFd socket_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

class Datagrams : public ::testing::Test {
protected:
    std::string Socket() const { return dir_.File("dgram.sock"); }
    // The client's own directory goes here, so that the tests can look.
    std::string const& Tmp() const { return tmp_.Path(); }
    std::vector<std::string> ReplyDirectoriesLeft() const { return EntriesNamed(Tmp(), "tarnek-"); }

    TempDirectory dir_;
    TempDirectory tmp_;
};

TEST_F(Datagrams, EachRequestIsOneDatagramFromAPrivateAddressOfItsOwn) {
    DatagramServer server(Socket(), Behaviour::Echo);
    Outcome const run = RunTarnek({"-c", "status", "-c", "set level 3", Socket()}, Tmp());
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "got:status\ngot:set level 3\n");
    EXPECT_EQ(run.Errors, "");

    std::vector<DatagramServer::Seen> const seen = server.SeenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Request, "status");
    EXPECT_EQ(seen[1].Request, "set level 3");
    for (DatagramServer::Seen const& one : seen) {
        EXPECT_TRUE(one.Sender.starts_with(Tmp() + "/tarnek-")) << one.Sender;
        EXPECT_TRUE(one.Sender.ends_with("/reply")) << one.Sender;
        EXPECT_TRUE(S_ISDIR(one.DirectoryMode));
        EXPECT_EQ(one.DirectoryMode & 07777, 0700u) << std::oct << one.DirectoryMode;
        EXPECT_EQ(one.DirectoryOwner, ::geteuid());
    }
    // Each exchange has its own: a late reply to one never passes for the next's.
    EXPECT_NE(seen[0].Sender, seen[1].Sender);
    EXPECT_EQ(ReplyDirectoriesLeft(), std::vector<std::string>{}) << "the reply directory stayed";
}

TEST_F(Datagrams, ADatagramFromAnotherSenderIsNeverTheReply) {
    DatagramServer server(Socket(), Behaviour::ThirdSender);
    Outcome const run = RunTarnek({"-c", "who", Socket()}, Tmp());
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "got:who\n");
    std::vector<DatagramServer::Seen> const seen = server.SeenSoFar();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].ThirdSenderError, EPERM) << "the kernel let another sender reach the client";
}

struct DatagramCase {
    char const* Name;
    Behaviour Server;
    std::vector<std::string> Options;
    int ExitCode;
    std::string Output;
    std::string Errors;      // the whole of standard error, the socket's path written as @
    std::size_t Datagrams;   // how many the server got
};

class DatagramOutcomes : public Datagrams, public ::testing::WithParamInterface<DatagramCase> {};

TEST_P(DatagramOutcomes, SayWhatHappened) {
    DatagramCase const& c = GetParam();
    DatagramServer server(Socket(), c.Server);
    std::vector<std::string> arguments = c.Options;
    arguments.insert(arguments.end(), {"-c", "ping", Socket()});
    Outcome const run = RunTarnek(arguments, Tmp());
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_EQ(run.Output, c.Output);
    std::string errors = c.Errors;
    if (std::string::size_type const at = errors.find('@'); at != std::string::npos)
        errors.replace(at, 1, Socket());
    EXPECT_EQ(run.Errors, errors);
    EXPECT_EQ(server.SeenOnce(c.Datagrams).size(), c.Datagrams);
    EXPECT_EQ(ReplyDirectoriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, DatagramOutcomes,
    ::testing::Values(
        DatagramCase{"MuteServerIsATimeoutWithWords", Behaviour::Mute, {"-t", "0.3"}, 3, "",
                     "tarnek: @: a datagram socket took the request, and no reply came in time: a service that "
                     "never answers (syslog) takes --no-reply; a datagram lost on the way ends the same way "
                     "(result 121)\n",
                     1},
        DatagramCase{"NoReplySucceedsOnceSent", Behaviour::Mute, {"--no-reply", "--raw"}, 0, "", "", 1},
        DatagramCase{"NoReplyWritesTheEmptyReply", Behaviour::Mute, {"--no-reply"}, 0, "\n", "", 1},
        DatagramCase{"ServerUserIsTheSocketFilesOwner", Behaviour::Echo,
                     {"--server-user", std::to_string(::geteuid() + 1)}, 3, "",
                     "tarnek: @: a datagram socket whose file belongs to another user than --server-user names: "
                     "nothing was sent (result 5)\n",
                     0},
        DatagramCase{"ServerUserOfTheFileIsSpokenTo", Behaviour::Echo, {"--server-user", std::to_string(::geteuid())},
                     0, "got:ping\n", "", 1},
        DatagramCase{"ReplyOverTheFixedBuffer", Behaviour::Large, {}, 3, "",
                     "tarnek: @: the reply is longer than 255 bytes; -m SIZE (--max-reply) accepts a longer one, up "
                     "to 1024M (result 234)\n",
                     1},
        DatagramCase{"ReplyWithinMaxReply", Behaviour::Large, {"-m", "1K"}, 0, std::string(300, 'L') + "\n", "", 1},
        DatagramCase{"ReplyOverMaxReply", Behaviour::Large, {"-m", "299"}, 3, "",
                     "tarnek: @: the reply is longer than --max-reply allows (299 bytes): 300 bytes came so far "
                     "(result 234)\n",
                     1}),
    [](auto const& p) { return std::string(p.param.Name); });

// Where the directory for the reply address could be prepared or swapped by
// another user, nothing is made and nothing is sent.
struct ParentCase {
    char const* Name;
    bool OtherUser;  // made by uid 65534 (root only)
    mode_t Mode;
    char const* Words;  // empty: accepted
};

class ReplyDirectoryParent : public Datagrams, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(ReplyDirectoryParent, IsRefusedWhenAnotherUserMayPrepareOrSwapIt) {
    ParentCase const& c = GetParam();
    std::string const parent = tmp_.File("parent");
    if (c.OtherUser) {
        if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "another user's directory needs root and setpriv";
        // Sticky, so that the other user may make the directory in it and
        // it is the directory alone that is theirs.
        ASSERT_EQ(::chmod(Tmp().c_str(), 01777), 0);
        ChildOptions make;
        make.Arguments = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/mkdir",
                          parent};
        ASSERT_EQ(RunChild(make).ExitCode, 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.Mode), 0) << "root sets the mode of the other user's directory";
    } else {
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.Mode), 0);
    }
    DatagramServer server(Socket(), Behaviour::Echo);
    Outcome const run = RunTarnek({"-c", "ping", Socket()}, parent);
    if (std::string_view(c.Words).empty()) {
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(run.Output, "got:ping\n");
        EXPECT_EQ(server.SeenOnce(1).size(), 1u);
    } else {
        EXPECT_EQ(run.ExitCode, 3);
        EXPECT_EQ(run.Errors, "tarnek: " + Socket() + ": the directory for the reply address, " + parent + ", " +
                                  c.Words + ": nothing was sent (TMPDIR may name a directory of your own) (result 5)\n");
        EXPECT_EQ(server.SeenOnce(0).size(), 0u);
    }
    EXPECT_EQ(EntriesNamed(parent, "tarnek-"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ReplyDirectoryParent,
    ::testing::Values(ParentCase{"OwnPrivate", false, 0700, ""}, ParentCase{"OwnStickyForAll", false, 01777, ""},
                      ParentCase{"OwnWritableByAllWithoutStickyBit", false, 0777,
                                 "may be written by other users and has no sticky bit"},
                      ParentCase{"OwnWritableByGroupWithoutStickyBit", false, 0770,
                                 "may be written by other users and has no sticky bit"},
                      ParentCase{"AnotherUsers", true, 0755, "belongs to another user"},
                      ParentCase{"AnotherUsersStickyForAll", true, 01777, "belongs to another user"}),
    [](auto const& p) { return std::string(p.param.Name); });

// A signal that ends the run while the reply is awaited takes the reply
// directory with it, and the parent still sees that signal.
class EndingSignal : public Datagrams, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, TakesTheReplyDirectoryAway) {
    DatagramServer server(Socket(), Behaviour::Mute);
    ChildOptions options;
    options.Arguments = {"/usr/bin/env", "TMPDIR=" + Tmp(), TARNEK_CLIENT_PATH, "-t", "30", "-c", "ping", Socket()};
    ChildProcess client(options);
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while (server.SeenSoFar().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.SeenSoFar().size(), 1u);
    std::vector<std::string> const made = ReplyDirectoriesLeft();
    ASSERT_EQ(made.size(), 1u) << "the reply directory is there while the reply is awaited";
    struct stat socketFile {};
    EXPECT_EQ(::lstat((Tmp() + "/" + made[0] + "/reply").c_str(), &socketFile), 0);
    EXPECT_TRUE(S_ISSOCK(socketFile.st_mode));

    ASSERT_EQ(::kill(client.Pid(), GetParam()), 0);
    Outcome const run = client.Wait();
    EXPECT_FALSE(run.Exited) << "exited with " << run.ExitCode;
    EXPECT_EQ(run.Signal, GetParam());
    EXPECT_EQ(ReplyDirectoriesLeft(), std::vector<std::string>{}) << "the reply directory stayed";
}

INSTANTIATE_TEST_SUITE_P(Datagrams, EndingSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM),
                         [](auto const& p) { return std::string(sigabbrev_np(p.param)); });

// The reply address is private: a server of another user than the caller
// and root takes the request but cannot answer, and the words say why.
// socat answers every datagram with "pong"; as the caller it is heard.
TEST_F(Datagrams, AServerOfAnotherUserCannotReachTheReplyAddress) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "a server of another user needs root and setpriv";
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 01777), 0);
    std::string const own = dir_.File("own.sock");
    std::string const other = dir_.File("other.sock");
    auto serve = [](std::vector<std::string> prefix, std::string const& path) {
        ChildOptions options;
        options.Arguments = std::move(prefix);
        options.Arguments.insert(options.Arguments.end(),
                                 {"/usr/bin/socat", "UNIX-RECVFROM:" + path + ",fork", "SYSTEM:echo pong"});
        options.WatchdogLimit = std::chrono::seconds(300);
        return std::make_unique<ChildProcess>(options);
    };
    auto const ours = serve({}, own);
    auto const theirs = serve({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, other);
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while ((::access(own.c_str(), F_OK) != 0 || ::access(other.c_str(), F_OK) != 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Outcome const heard = RunTarnek({"--raw", "-c", "ping", own}, Tmp());
    EXPECT_EQ(heard.ExitCode, 0) << heard.Errors;
    EXPECT_EQ(heard.Output, "pong\n");
    Outcome const unheard = RunTarnek({"-t", "1", "-c", "ping", other}, Tmp());
    EXPECT_EQ(unheard.ExitCode, 3);
    EXPECT_EQ(unheard.Output, "");
    EXPECT_EQ(unheard.Errors, "tarnek: " + other +
                                  ": a datagram socket of another user took the request, and no reply came in time: "
                                  "a server of another user than you or root cannot send to the reply address, "
                                  "which is private (a service that never answers takes --no-reply) (result 121)\n");
    EXPECT_EQ(ReplyDirectoriesLeft(), std::vector<std::string>{});
}

TEST_F(Datagrams, ListAllNamesTheKind) {
    UniqueFd const socket = BoundDatagramSocket(Socket());
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "--list", "--all"};
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 0);
    // A whole line, the first one too (where no other socket sorts before it).
    EXPECT_NE(("\n" + run.Output).find("\n" + Socket() + "\tdatagram\n"), std::string::npos) << run.Output;
    // Without --all only pipes are listed.
    options.Arguments = {TARNEK_CLIENT_PATH, "--list"};
    EXPECT_EQ(RunChild(options).Output.find(Socket()), std::string::npos);
}

// ---------------------------------------------------------------------------
// Real daemons, started here as the test's user.

// chronyd's tracking request as its own client sends it: protocol version
// 6, a request, command 33 (tracking), attempt 0, sequence 0x01020304, and
// zeros up to the reply's length, which a request must reach.
std::string const TrackingRequest = "\x06\x01\x00\x00\x00\x21\x00\x00\x01\x02\x03\x04"s + std::string(92, '\0');

// The same bytes as -e escapes after an empty -c command.
std::string Escaped(std::string_view bytes) {
    std::string text;
    for (unsigned char const c : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        text += hex;
    }
    return text;
}

TEST(Chronyd, AnswersABinaryRequestOverItsDatagramSocketAsSocatGetsIt) {
    TempDirectory dir;
    // chronyd wants its socket's directory closed to others.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0770), 0);
    std::string const socket = dir.File("chronyd.sock");
    WriteWholeFile(dir.File("chrony.conf"), "bindcmdaddress " + socket + "\ncmdport 0\nport 0\npidfile " +
                                                dir.File("chronyd.pid") + "\n");
    std::vector<std::string> command{"/usr/sbin/chronyd", "-x", "-d", "-f", dir.File("chrony.conf")};
    if (::geteuid() == 0)
        command.insert(command.end(), {"-u", "root"});  // root keeps its user: no chrony user needed
    ServiceProcess chronyd(command, socket, ServiceProcess::Readiness::FileAppears, SIGTERM);
    ASSERT_TRUE(chronyd.Ready());

    TempDirectory tmp;
    Outcome const run = RunTarnek({"--raw", "-c", "", "-e", Escaped(TrackingRequest), socket}, tmp.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    std::string const& reply = run.Output;
    ASSERT_EQ(reply.size(), 104u) << Visible(reply);
    EXPECT_EQ(reply.substr(0, 2), "\x06\x02") << "version 6, a reply";
    EXPECT_EQ(reply.substr(4, 6), "\x00\x21\x00\x05\x00\x00"s) << "command 33, reply 5 (tracking), status 0";
    EXPECT_EQ(reply.substr(16, 4), "\x01\x02\x03\x04") << "our sequence number";

    // What socat gets from a bound address of its own: an unsynchronised
    // chronyd's tracking does not change between calls.
    ChildOptions socat;
    socat.Arguments = {"/usr/bin/socat", "-t", "2", "-", "UNIX-SENDTO:" + socket + ",bind=" + tmp.File("socat.sock")};
    socat.Input = InputKind::Bytes;
    socat.InputBytes = TrackingRequest;
    Outcome const theirs = RunChild(socat);
    EXPECT_EQ(theirs.ExitCode, 0) << theirs.Errors;
    EXPECT_EQ(Visible(reply), Visible(theirs.Output));

    // Too short a request is answered all the same, with the status that says so.
    Outcome const shortOne = RunTarnek({"--raw", "-c", "", "-e", Escaped(TrackingRequest.substr(0, 28)), socket},
                                       tmp.Path());
    ASSERT_EQ(shortOne.ExitCode, 0) << shortOne.Errors;
    EXPECT_EQ(shortOne.Output.size(), 28u);
    EXPECT_EQ(EntriesNamed(tmp.Path(), "tarnek-"), std::vector<std::string>{});
}

TEST(Rsyslogd, TakesALineWithNoReplyAndLogsIt) {
    TempDirectory dir;
    std::string const socket = dir.File("log.sock");
    std::string const log = dir.File("out.log");
    WriteWholeFile(dir.File("rsyslog.conf"), "global(workDirectory=\"" + dir.Path() +
                                                 "\")\n"
                                                 "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                                                 "input(type=\"imuxsock\" Socket=\"" + socket + "\")\n"
                                                 "*.* action(type=\"omfile\" file=\"" + log + "\")\n");
    ServiceProcess rsyslogd({"/usr/sbin/rsyslogd", "-n", "-f", dir.File("rsyslog.conf"), "-i", dir.File("rsyslogd.pid")},
                            socket, ServiceProcess::Readiness::FileAppears, SIGTERM);
    ASSERT_TRUE(rsyslogd.Ready());

    TempDirectory tmp;
    std::string const tag = UniqueName("tarnek-test");
    Outcome const sent = RunTarnek({"--no-reply", "--raw", "-c", "<13>" + tag + ": first line", socket}, tmp.Path());
    EXPECT_EQ(sent.ExitCode, 0) << sent.Errors;
    EXPECT_EQ(sent.Output, "");
    EXPECT_EQ(sent.Errors, "");
    // Without --no-reply it is taken too, and the wait for a reply that
    // never comes ends in words.
    Outcome const waited = RunTarnek({"-t", "0.5", "-c", "<13>" + tag + ": second line", socket}, tmp.Path());
    EXPECT_EQ(waited.ExitCode, 3);
    EXPECT_NE(waited.Errors.find("a datagram socket took the request, and no reply came in time"), std::string::npos)
        << waited.Errors;

    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    std::string logged;
    while ((logged = ReadWholeFile(log)).find(tag + ": second line\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(logged.find(" " + tag + ": first line\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(" " + tag + ": second line\n"), std::string::npos) << logged;
    EXPECT_EQ(EntriesNamed(tmp.Path(), "tarnek-"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnek::test
