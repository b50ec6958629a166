// A second local user attacks a root tarnek-server that serves a socket in
// a directory that user can write: while the server starts, serves and stops
// again and again, the attacker swaps the socket's directory for a symbolic
// link to a root-only directory, and the socket itself for a symbolic link
// to a root-only file. Neither file may change its mode or go away, and
// nothing may be left in the root-only directory. The number of rounds is
// TARNEK_ATTACK_ROUNDS (default 150).

#include "tests/support/ChildProcess.h"
#include "tests/support/SocketFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t Attacker = 65534;
constexpr std::string_view Secret = "root only";

int Rounds() {
    char const* text = std::getenv("TARNEK_ATTACK_ROUNDS");
    int const rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 150;
}

// The attacker's loop, in a child that has become the other user; it runs
// until killed. Every step is a single rename, symlink or unlink, so the
// moments in between are what the server meets.
[[noreturn]] void Attack(std::string const& shared, std::string const& secretDirectory, std::string const& secretFile) {
    if (::setresgid(Attacker, Attacker, Attacker) != 0 || ::setresuid(Attacker, Attacker, Attacker) != 0)
        ::_exit(2);
    std::string const d = shared + "/d";
    std::string const real = shared + "/d.real";
    std::string const link = shared + "/d.link";
    std::string const sock = d + "/pipe.sock";
    std::string const moved = d + "/moved";
    std::string const sockLink = d + "/pipe.sock.link";
    for (unsigned turn = 0;; ++turn) {
        if (turn % 2 == 0) {
            // The directory becomes a link to the root-only directory, then
            // comes back.
            (void)::symlink(secretDirectory.c_str(), link.c_str());
            if (::rename(d.c_str(), real.c_str()) == 0) {
                (void)::rename(link.c_str(), d.c_str());
                for (int spin = 0; spin < 50; ++spin)
                    (void)::getppid();
                (void)::unlink(d.c_str());
                (void)::rename(real.c_str(), d.c_str());
            }
            (void)::unlink(link.c_str());
        } else {
            // The socket the server just made becomes a link to the root-only file.
            (void)::symlink(secretFile.c_str(), sockLink.c_str());
            (void)::rename(sock.c_str(), moved.c_str());
            (void)::rename(sockLink.c_str(), sock.c_str());
            for (int spin = 0; spin < 50; ++spin)
                (void)::getppid();
            (void)::unlink(sock.c_str());
            (void)::unlink(moved.c_str());
        }
    }
}

TEST(ServerAttack, SymlinkSwapsUnderASecondUserChangeAndRemoveNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not running as root: the attack needs a root server and a second user";
    TempDirectory top;
    ASSERT_EQ(::chmod(top.Path().c_str(), 0755), 0);
    std::string const secretDirectory = top.File("secret");
    std::string const secretFile = top.File("secret-file");
    std::string const shared = top.File("shared");
    ASSERT_EQ(::mkdir(secretDirectory.c_str(), 0700), 0);
    WriteWholeFile(secretDirectory + "/pipe.sock", Secret);
    WriteWholeFile(secretFile, Secret);
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);  // writable by all, not sticky
    ASSERT_EQ(::mkdir((shared + "/d").c_str(), 0755), 0);
    ASSERT_EQ(::chown((shared + "/d").c_str(), Attacker, Attacker), 0);

    pid_t const attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0)
        Attack(shared, secretDirectory, secretFile);

    std::string const path = shared + "/d/pipe.sock";
    int served = 0;
    int refused = 0;
    int const rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        // Half the rounds begin with a stale socket of root's to replace.
        if (round % 2 == 0)
            (void)MakeStaleSocket(path);
        ChildOptions options;
        options.Arguments = {TARNEK_SERVER_PATH, "--any-user", path};
        options.Output = OutputKind::Capture;
        options.WatchdogLimit = 10s;
        ChildProcess server(options);
        std::string const& line = server.ReadOutputUntil("\n");
        if (line.starts_with("tarnek-server: listening on")) {
            ++served;
            ::kill(server.Pid(), SIGTERM);
        } else {
            ++refused;
        }
        Outcome const end = server.Wait();
        ASSERT_FALSE(end.TimedOut) << "round " << round << ": the server hung";
        ASSERT_TRUE(end.Exited) << "round " << round << ": ended by signal " << end.Signal;
    }
    ::kill(attacker, SIGKILL);
    ::waitpid(attacker, nullptr, 0);
    std::cout << "rounds " << rounds << ": served " << served << ", refused " << refused << "\n";

    struct stat status {};
    ASSERT_EQ(::lstat(secretFile.c_str(), &status), 0) << "the root-only file was removed";
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the root-only file changed its mode";
    EXPECT_EQ(ReadWholeFile(secretFile), Secret);
    ASSERT_EQ(::lstat((secretDirectory + "/pipe.sock").c_str(), &status), 0)
        << "the root-only file in the root-only directory was removed";
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadWholeFile(secretDirectory + "/pipe.sock"), Secret);
    EXPECT_EQ(ListDirectory(secretDirectory), std::vector<std::string>{"pipe.sock"})
        << "something was left in the root-only directory";
    EXPECT_GT(served, 0) << "the attack kept the server from ever serving; nothing was tried";
}

}  // namespace
}  // namespace tarnek::test
