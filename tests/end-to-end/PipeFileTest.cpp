// A build without an abstract socket namespace, as its users meet it:
// \PIPE\ names are socket files in the user's directory of pipes, which the
// server makes private and both programs refuse when another user could
// have a hand in it; --list reads that directory; @names are refused. Each
// case points XDG_RUNTIME_DIR at a directory of its own, which the programs
// it starts inherit. In a build with the namespace every case is skipped.

#include "tests/support/ChildProcess.h"
#include "tests/support/RuntimeDirectory.h"
#include "tests/support/TargetSystem.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

class PipeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (TARNEK_HAVE_ABSTRACT_SOCKETS)
            GTEST_SKIP() << "this build has TARNEK_HAVE_ABSTRACT_SOCKETS: \\PIPE\\ names are no files here";
    }

    std::string Directory() const { return runtime_.PipeDirectory(); }

    static Outcome Client(std::vector<std::string> const& arguments, std::string input = {}) {
        ChildOptions options;
        options.Arguments = ClientCommand(arguments);
        options.Input = InputKind::Bytes;
        options.InputBytes = std::move(input);
        return RunChild(options);
    }

    static Outcome Server(std::vector<std::string> const& arguments) {
        ChildOptions options;
        options.Arguments = ServerCommand(arguments);
        return RunChild(options);
    }

    RuntimeDirectory runtime_;
};

std::string Capitals(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST_F(PipeFiles, ServerMakesThePrivateDirectoryAndItsSocketFileInCapitals) {
    std::string const name = AbstractName("file");
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string const file = Directory() + "/" + Capitals(name.substr(6));
    {
        ServerProcess server({lower});
        ASSERT_TRUE(server.Ready());
        struct stat status {};
        ASSERT_EQ(::lstat(Directory().c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        ASSERT_EQ(::lstat(file.c_str(), &status), 0) << file;
        EXPECT_TRUE(S_ISSOCK(status.st_mode));

        Outcome const run = Client({name}, "hello\r\nquit\r\n");
        EXPECT_EQ(Visible(run.Output), Visible(Answered("hello") + Answered("quit")));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Errors, "");
    }
    struct stat status {};
    EXPECT_NE(::lstat(file.c_str(), &status), 0) << "the server left its socket file behind";
    Outcome const after = Client({"-v", "-c", "hello", name});
    EXPECT_EQ(after.ExitCode, 3);
    EXPECT_EQ(after.Errors, "tarnek: " + name + ": no such pipe (nothing listens at that address) (result 2)\n");
}

// The list is the socket files in the directory whose names a \PIPE\ name
// maps to, listening or left behind; other files are passed over, and
// --all adds nothing.
TEST_F(PipeFiles, ListShowsTheSocketFilesOfTheDirectory) {
    std::string const first = AbstractName("listed-b");
    std::string const second = AbstractName("listed-a");
    ServerProcess one({first});
    ServerProcess two({second});
    ASSERT_TRUE(one.Ready());
    ASSERT_TRUE(two.Ready());
    WriteWholeFile(Directory() + "/PLAIN-FILE", "not a socket");
    // A socket file no \PIPE\ name maps to, and one whose server is gone.
    std::string const left = AbstractName("left-behind");
    std::vector<int> strays;
    for (std::string const& file : {Directory() + "/lower-case", Directory() + "/" + Capitals(left.substr(6))}) {
        strays.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        file.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(strays.back(), reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    }

    std::string const expected = Capitals(left) + "\n" + Capitals(second) + "\n" + Capitals(first) + "\n";
    Outcome const list = Client({"--list"});
    EXPECT_EQ(list.ExitCode, 0);
    EXPECT_EQ(Visible(list.Output), Visible(expected));
    EXPECT_EQ(list.Errors, "");
    Outcome const all = Client({"--list", "--all"});
    EXPECT_EQ(Visible(all.Output), Visible(expected));
    for (int const fd : strays)
        ::close(fd);
}

TEST_F(PipeFiles, ListOfADirectoryNotYetMadeIsEmpty) {
    Outcome const list = Client({"--list"});
    EXPECT_EQ(list.ExitCode, 0);
    EXPECT_EQ(list.Output, "");
    EXPECT_EQ(list.Errors, "");
}

// Another user who makes /tmp/tarnek-UID first, where XDG_RUNTIME_DIR does
// not serve, cannot stop this user from serving and reaching \PIPE\ names:
// server and client both take HOME/.tarnek instead (the server makes it,
// mode 0700).
// The case runs in a mount namespace of its own, with a /tmp of its own
// (as root: a directory of another user can be made only as root). The
// programs are copied out of the way first: a build under /tmp would be
// hidden by the new /tmp.
TEST_F(PipeFiles, TemporaryDirectoryTakenFirstGivesWayToOneInHome) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a directory of another user can be made only as root";
    if (std::system("unshare -m /bin/sh -c 'mount --make-rprivate / && mount -t tmpfs none /mnt && "
                    "mount -t tmpfs none /tmp' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace with a /tmp of its own can be made here (unshare -m, mount)";
    std::string const name = AbstractName("homely");
    // Arguments: the server, the client, the name.
    constexpr char const* script = R"(set -e
mount --make-rprivate /
mount -t tmpfs tarnek-programs /mnt
cp "$1" /mnt/tarnek-server
cp "$2" /mnt/tarnek
mount -t tmpfs -o mode=1777 tarnek-test /tmp
mkdir -m 0700 /tmp/tarnek-$(id -u)
chown 65534 /tmp/tarnek-$(id -u)
mkdir -m 0755 /tmp/home
export HOME=/tmp/home
unset XDG_RUNTIME_DIR
/mnt/tarnek-server "$3" > /tmp/ready &
server=$!
for i in $(seq 200); do grep -q listening /tmp/ready && break; sleep 0.05; done
/mnt/tarnek -c hello "$3"
/mnt/tarnek --list
stat -c '%a %u' /tmp/home/.tarnek /tmp/tarnek-$(id -u)
kill -TERM $server
wait $server
)";
    ChildOptions options;
    options.Arguments = {"/usr/bin/env", "unshare", "-m", "/bin/sh", "-c", script, "sh",
                         ServerCommand({})[0], ClientCommand({})[0], name};
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(run.Output, "hello\n" + Capitals(name) + "\n700 0\n700 65534\n");
    EXPECT_TRUE(run.Exited && run.ExitCode == 0) << "exit " << run.ExitCode << ", signal " << run.Signal;
}

// A directory another user could have a hand in is never used: the server
// does not bind in it, the client does not connect through it, the list is
// not read, and each says why.
struct HostileCase {
    char const* Name;
    char const* Setup;   // shell commands in XDG_RUNTIME_DIR that leave "tarnek" as a hostile user might
    char const* Clause;  // what is said of it
};

class HostileDirectory : public PipeFiles, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDirectory, IsRefusedByServerClientAndList) {
    HostileCase const& c = GetParam();
    if (std::string_view(c.Setup).find("chown") != std::string_view::npos && ::geteuid() != 0)
        GTEST_SKIP() << "a directory of another user can be made only as root";
    ASSERT_EQ(std::system(("cd '" + runtime_.Path() + "' && " + c.Setup).c_str()), 0);
    std::string const name = AbstractName("hostile");
    std::string const problem = "the directory of this user's pipes, " + Directory() + c.Clause;

    Outcome const server = Server({name});
    EXPECT_EQ(server.ExitCode, 1);
    EXPECT_EQ(server.Errors, "tarnek-server: unable to bind " + name + ": " + problem + "\n");

    Outcome const client = Client({"-v", "-c", "hello", name});
    EXPECT_EQ(client.ExitCode, 3);
    EXPECT_EQ(client.Output, "");
    EXPECT_EQ(client.Errors, "tarnek: " + name + ": " + problem + " (result 5)\n");

    Outcome const list = Client({"--list"});
    EXPECT_EQ(list.ExitCode, 1);
    EXPECT_EQ(list.Errors, "tarnek: unable to list the pipes: " + problem + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDirectory,
    ::testing::Values(
        HostileCase{"SymbolicLinkToAnotherDirectory", "mkdir -m 0700 elsewhere && ln -s elsewhere tarnek",
                    " is not a directory (a symbolic link or a file): refused"},
        HostileCase{"MadeFirstByAnotherUser", "mkdir -m 0700 tarnek && chown 65534 tarnek",
                    " belongs to another user, who may have made it first: refused (remove it, or set "
                    "XDG_RUNTIME_DIR)"},
        HostileCase{"OpenToOthers", "mkdir -m 0777 tarnek",
                    " is open to other users: refused (it must be mode 0700)"}),
    [](auto const& p) { return std::string(p.param.Name); });

// Names that cannot be a file here, and @names without the namespace they
// name, are refused by both programs with the reason.
TEST_F(PipeFiles, NamesThatNameNoFileAreRefused) {
    struct Refused {
        std::string Name;
        std::string Reason;
        int Result;
    };
    std::string const noFile =
        "a pipe's name here is the name of a socket file: it must not be empty, . or .., nor hold a /";
    std::vector<Refused> const cases = {
        {"@abstract", "@name is a name in an abstract socket namespace, which this system does not have (a socket "
                      "file whose name begins with @ is written ./@name)", 123},
        {"\\PIPE\\..", noFile, 123},
        {"\\PIPE\\a/b", noFile, 123},
        {"\\PIPE\\", noFile, 123},
        {"\\PIPE\\" + std::string(107, 'n'),
         "the name is too long for a socket file in the directory of pipes (the directory's path, a /, and the "
         "name after \\PIPE\\ take at most 107 bytes)", 206},
    };
    for (Refused const& c : cases) {
        Outcome const client = Client({"-v", "-c", "hello", c.Name});
        EXPECT_EQ(client.ExitCode, 3) << c.Name;
        EXPECT_EQ(client.Errors, "tarnek: " + c.Name + ": " + c.Reason + " (result " + std::to_string(c.Result) + ")\n");
        if (c.Result == 123) {
            Outcome const server = Server({c.Name});
            EXPECT_EQ(server.ExitCode, 1) << c.Name;
            EXPECT_EQ(server.Errors, "tarnek-server: unable to bind " + c.Name + ": " + c.Reason + "\n");
        }
    }
}

}  // namespace
}  // namespace tarnek::test
