// `tarnek --list` against sockets this test makes with plain socket calls,
// and the bash completion that offers what it lists. Other tests may serve
// pipes at the same time, so each test looks for its own names and checks
// the order of the whole list.

#include "platform/linux/PipeAddress.h"
#include "platform/posix/UniqueFd.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

// One socket of the test's own, bound to `address` (the bytes of sun_path,
// a leading NUL for an abstract name), listening when asked.
class BoundSocket {
public:
    // The address must fit in sun_path. Failures are recorded with EXPECT, because the ASSERT
    // macros return from the function and cannot be used in a constructor.
    BoundSocket(int type, std::string_view address, bool listening) : fd_(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {
        EXPECT_TRUE(fd_.IsOpen()) << std::strerror(errno);
        sockaddr_un bound{};
        bound.sun_family = AF_UNIX;
        std::copy(address.begin(), address.end(), bound.sun_path);
        // The length ends with the last byte of the address. Every byte counts in an abstract
        // name, so passing sizeof(bound) would make the zero padding part of the name. For a NUL
        // followed by \PIPE\X it is the offset of sun_path plus 8.
        auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr const*>(&bound), length), 0)
            << Visible(address) << ": " << std::strerror(errno);
        if (listening) {
            EXPECT_EQ(::listen(fd_.Get(), 4), 0) << std::strerror(errno);
        }
    }

private:
    UniqueFd fd_;
};

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string Capitals(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The NUL is built by count, since a string made from the literal "\0" would be empty.
std::string Abstract(std::string_view typed) {
    return std::string(1, '\0') + std::string(typed);
}

// Splits at line ends and keeps empty lines: "a\n\nb\n" gives "a", "" and "b". Text after the last
// line end is not returned but fails the check below, so output cut off in mid-line is noticed.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
        lines.emplace_back(text.substr(0, end));
    EXPECT_EQ(Visible(text), "") << "the last line has no line end";
    return lines;
}

bool Mentions(std::vector<std::string> const& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](std::string const& line) { return line.find(part) != std::string::npos; });
}

struct Listing {
    std::vector<std::string> Pipes;  // the local pipe names, in the order written
    std::vector<std::string> Paths;  // the other lines
};

// Runs the client and checks what holds for any successful listing before handing back its lines
// in two groups. The words of `prefix` come before the client's path, so that another program can
// start it, as setpriv does below. Failed checks are recorded and the listing is still returned.
Listing RunList(std::vector<std::string> const& options, std::vector<std::string> const& prefix = {}) {
    ChildOptions child;
    child.Arguments = prefix;
    child.Arguments.push_back(TARNEK_CLIENT_PATH);
    child.Arguments.insert(child.Arguments.end(), options.begin(), options.end());
    Outcome const run = RunChild(child);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Errors), "");
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control bytes. A tab is let through because it separates a path from its kind.
    for (char const c : run.Output)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t')
            << "a control byte in the list: " << Visible(run.Output);
    Listing listing;
    // The conditional picks the vector to append to. Each group keeps the order of the output, so
    // the sort checks below test the client's own order.
    for (std::string const& line : Lines(run.Output))
        (IsLocalPipeName(line) ? listing.Pipes : listing.Paths).push_back(line);
    EXPECT_TRUE(std::is_sorted(listing.Pipes.begin(), listing.Pipes.end()));
    EXPECT_TRUE(std::is_sorted(listing.Paths.begin(), listing.Paths.end()));
    std::string const all = run.Output;
    // The tests for empty come first because back() and front() need an element. It is enough to
    // compare the last pipe with the first path.
    EXPECT_TRUE(listing.Paths.empty() || listing.Pipes.empty() ||
                all.find(listing.Pipes.back()) < all.find(listing.Paths.front()))
        << "the paths come after the pipes";
    return listing;
}

TEST(PipeList, ShowsEveryListeningPacketPipeEscapedAndNothingElse) {
    std::string const stem = "\\PIPE\\" + Capitals(UniqueName("list"));
    // B is bound before A, so a list in order of creation would fail the comparison below.
    BoundSocket const second(SOCK_SEQPACKET, Abstract(stem + "-B"), true);
    BoundSocket const first(SOCK_SEQPACKET, Abstract(stem + "-A"), true);
    // A raw line end in this name would split its line in two. The list is expected to show the
    // three bytes as \x01, \x0A and \x7F.
    BoundSocket const control(SOCK_SEQPACKET, Abstract(stem + "-C\x01\n\x7F"), true);
    BoundSocket const idle(SOCK_SEQPACKET, Abstract(stem + "-BOUND"), false);
    BoundSocket const stream(SOCK_STREAM, Abstract(stem + "-STREAM"), true);
    // No typed name maps to an address with small letters: tarnek writes
    // the name in capitals.
    BoundSocket const lower(SOCK_SEQPACKET, Abstract(stem + "-lower"), true);
    BoundSocket const unprefixed(SOCK_SEQPACKET, Abstract(stem.substr(6) + "-NOPREFIX"), true);

    for (auto const& options : {std::vector<std::string>{"--list"}, std::vector<std::string>{"--all", "--list"}}) {
        SCOPED_TRACE(options.size() == 1 ? "--list" : "--all --list");
        Listing const listing = RunList(options);
        std::vector<std::string> ours;
        std::copy_if(listing.Pipes.begin(), listing.Pipes.end(), std::back_inserter(ours),
                     [&](std::string const& line) { return line.starts_with(stem); });
        // The comparison is exact, so it also fails if the idle, stream or small-letter socket is
        // listed, or if a name appears twice.
        EXPECT_EQ(ours, (std::vector<std::string>{stem + "-A", stem + "-B", stem + "-C\\x01\\x0A\\x7F"}));
        // The stem is searched for without its prefix, so the unprefixed socket would be found
        // here as well.
        EXPECT_FALSE(Mentions(listing.Paths, stem.substr(6)));
    }
}

TEST(PipeList, AllAddsThePathSocketsTheUserCanConnectToMarkedByKind) {
    TempDirectory dir;
    // Other users need search permission on the directory, or the client running as user 65534
    // could not reach the sockets in it.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    std::string const streamPath = dir.File("stream.sock");
    std::string const packetPath = dir.File("packet.sock");
    BoundSocket const stream(SOCK_STREAM, streamPath, true);
    BoundSocket const packet(SOCK_SEQPACKET, packetPath, true);
    BoundSocket const idle(SOCK_STREAM, dir.File("idle.sock"), false);
    BoundSocket const gone(SOCK_STREAM, dir.File("gone.sock"), true);
    // Unlinking removes only the path. The socket stays open and listening under its old address,
    // so the address alone does not show that a client can connect.
    ASSERT_EQ(::unlink(dir.File("gone.sock").c_str()), 0);
    BoundSocket const replaced(SOCK_STREAM, dir.File("replaced.sock"), true);
    ASSERT_EQ(::unlink(dir.File("replaced.sock").c_str()), 0);
    // Now an ordinary file stands at the path of a socket that still listens.
    WriteWholeFile(dir.File("replaced.sock"), "");
    // The path now leads to another socket, which nobody listens on.
    BoundSocket const before(SOCK_STREAM, dir.File("taken-over.sock"), true);
    // The path has to be free before the second bind, which fails on a name that exists.
    ASSERT_EQ(::unlink(dir.File("taken-over.sock").c_str()), 0);
    BoundSocket const after(SOCK_STREAM, dir.File("taken-over.sock"), false);
    BoundSocket const closed(SOCK_STREAM, dir.File("private.sock"), true);
    // Connecting needs write permission on the socket file, which the umask may have withheld from
    // others. The taken-over path gets it too, so that permission cannot be the reason it is left
    // out.
    for (std::string const& path : {streamPath, packetPath, dir.File("taken-over.sock")})
        ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.File("private.sock").c_str(), 0), 0);
    // Root may connect to anything; the check of access is then made as a
    // user without privileges.
    std::vector<std::string> const asUser =
        ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                    "--clear-groups"}
                         : std::vector<std::string>{};

    Listing const all = RunList({"--list", "--all"}, asUser);
    std::vector<std::string> ours;
    std::copy_if(all.Paths.begin(), all.Paths.end(), std::back_inserter(ours),
                 [&](std::string const& line) { return line.starts_with(dir.Path()); });
    // The packet socket comes first because its path sorts first, though it was made second.
    EXPECT_EQ(ours, (std::vector<std::string>{packetPath + "\tpacket", streamPath + "\tstream"}));

    Listing const pipesOnly = RunList({"--list"}, asUser);
    EXPECT_FALSE(Mentions(pipesOnly.Paths, dir.Path()));
    EXPECT_FALSE(Mentions(pipesOnly.Pipes, dir.Path()));
}

// More names than the list has room for: 700 of the longest kind fill its
// 64 KB of names. What fits is written, sorted; the rest is reported.
TEST(PipeList, MoreNamesThanFitAreReportedWithExitCode1) {
    std::string const stem = "\\PIPE\\" + Capitals(UniqueName("many")) + "-";
    // The sockets are held by pointer, so the vector can grow without moving them. All 700 stay
    // open at once, and the limit on open files must allow that.
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    for (int i = 0; i < 700; ++i) {
        // The number keeps the names distinct once they are padded to full length; a repeated name
        // would make bind fail.
        std::string name = stem + std::to_string(i) + "-";
        name.resize(LongestPipeName, 'X');
        sockets.push_back(std::make_unique<BoundSocket>(SOCK_SEQPACKET, Abstract(name), true));
    }
    ChildOptions child;
    child.Arguments = {TARNEK_CLIENT_PATH, "--list"};
    // RunList does not serve here, as it expects exit code 0 and nothing on standard error.
    Outcome const run = RunChild(child);

    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.starts_with("tarnek: the list is incomplete: ") &&
                run.Errors.ends_with(" more names did not fit\n"))
        << Visible(run.Errors);
    std::vector<std::string> const lines = Lines(run.Output);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    std::size_t const ours =
        std::count_if(lines.begin(), lines.end(), [&](std::string const& line) { return line.starts_with(stem); });
    // The exact count is left open because pipes of other tests may take up room in the list. The
    // upper bound shows that at least one of the 700 was left out.
    EXPECT_GT(ours, 500u);
    EXPECT_LT(ours, 700u);
}

TEST(PipeList, NothingToListIsStillExitCodeZero) {
    // A new network namespace has no Unix-domain sockets at all.
    ChildOptions child;
    child.Arguments = {"/usr/bin/unshare", "-rn", "/bin/true"};
    // A trial run with /bin/true tells whether namespaces are allowed here, so that a refusal
    // skips the test instead of looking like a failure of the client.
    if (::access(child.Arguments[0].c_str(), X_OK) != 0 || RunChild(child).ExitCode != 0)
        GTEST_SKIP() << "cannot make a network namespace here";
    child.Arguments = {"/usr/bin/unshare", "-rn", TARNEK_CLIENT_PATH, "--list", "--all"};
    Outcome const run = RunChild(child);
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Output), "");
    EXPECT_EQ(Visible(run.Errors), "");
}

TEST(PipeList, RunsWithStackLimitedTo16Kb) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own frames need far more than 16 KB";
#endif
    std::string const name = "\\PIPE\\" + Capitals(UniqueName("stack"));
    BoundSocket const listening(SOCK_SEQPACKET, Abstract(name), true);
    ChildOptions child;
    child.Arguments = {TARNEK_CLIENT_PATH, "--list", "--all"};
    // Overrunning this limit would normally end the client by a signal, which the check of Exited
    // reports.
    child.StackLimitBytes = 16 * 1024;
    Outcome const run = RunChild(child);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Output.find(name + "\n"), std::string::npos);
}

// What the completion offers for the word `typed` after `before`.
std::vector<std::string> Completions(std::vector<std::string> const& before, std::string const& typed) {
    // In the script, $1 is the completion file, $2 the client, $3 the typed word, and the words
    // before it start at $4, hence i + 4. The braces are needed from the tenth on, as $10 means $1
    // followed by 0. For before = {"-t"} the array is tarnek, -t and the typed word, and
    // COMP_CWORD is 2.
    std::string words = "tarnek";
    for (std::size_t i = 0; i < before.size(); ++i)
        words += " \"${" + std::to_string(i + 4) + "}\"";
    ChildOptions child;
    // The words travel as arguments and not as script text, so bash does not interpret their
    // backslashes and quotes a second time.
    child.Arguments = {"/bin/bash", "-c",
                       "source \"$1\"; COMP_WORDS=(" + words + " \"$3\"); COMP_CWORD=" +
                           std::to_string(before.size() + 1) +
                           "; _tarnek \"$2\" tarnek; printf '%s\\n' \"${COMPREPLY[@]}\"",
                       "bash", TARNEK_COMPLETION_PATH, TARNEK_CLIENT_PATH, typed};
    child.Arguments.insert(child.Arguments.end(), before.begin(), before.end());
    Outcome const run = RunChild(child);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Errors), "");
    std::vector<std::string> offered = Lines(run.Output);
    // With an empty COMPREPLY, printf still writes one empty line; removing it makes "nothing
    // offered" an empty vector.
    offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
    return offered;
}

TEST(Completion, OffersTheListeningPipesForTheWordTyped) {
    std::string const stem = Capitals(UniqueName("complete"));
    BoundSocket const listening(SOCK_SEQPACKET, Abstract("\\PIPE\\" + stem + "-UP"), true);
    // Both names go on with -U, so the word ending in "-u" below fits either one, and only
    // listening tells them apart.
    BoundSocket const idle(SOCK_SEQPACKET, Abstract("\\PIPE\\" + stem + "-UNUSED"), false);
    std::string const escaped = "\\\\PIPE\\\\" + stem + "-UP";  // as the shell needs it written

    std::string lowered = stem;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    // Small letters typed are answered with the name in capitals, its backslashes doubled for the
    // shell.
    EXPECT_EQ(Completions({}, "\\\\pipe\\\\" + lowered + "-u"), (std::vector<std::string>{escaped}));
    // After an opening single quote the shell takes backslashes as they are, so the offer has
    // single ones.
    EXPECT_EQ(Completions({"--explain"}, "'\\PIPE\\" + stem), (std::vector<std::string>{"\\PIPE\\" + stem + "-UP"}));
    std::vector<std::string> const any = Completions({}, "");
    // An empty word may also bring up pipes of other tests, so only the presence of this one is
    // checked.
    EXPECT_NE(std::find(any.begin(), any.end(), escaped), any.end());
    // After the pipe name, and for an option's value, nothing is offered.
    EXPECT_EQ(Completions({"\\PIPE\\" + stem + "-UP"}, ""), std::vector<std::string>{});
    EXPECT_EQ(Completions({"-t"}, ""), std::vector<std::string>{});
    EXPECT_EQ(Completions({"--max-reply"}, ""), std::vector<std::string>{});
    EXPECT_EQ(Completions({"-e"}, ""), std::vector<std::string>{});
}

TEST(Completion, OffersOptionsForADash) {
    EXPECT_EQ(Completions({}, "--li"), (std::vector<std::string>{"--list"}));
    std::vector<std::string> const all = Completions({}, "-");
    // These must be among the offers; further options may appear without failing the test.
    for (std::string const option :
         {"--list", "--all", "--help", "-c", "--reply-timeout", "--request-end", "--max-reply", "--raw"})
        EXPECT_NE(std::find(all.begin(), all.end(), option), all.end()) << option;
}

}  // namespace
}  // namespace tarnek::test
