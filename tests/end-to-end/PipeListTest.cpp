// `tarnek --list` against sockets this test makes with plain socket calls,
// and the bash completion that offers what it lists. Other tests may serve
// pipes at the same time, so each test looks for its own names and checks
// the order of the whole list.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

// One socket of the test's own, bound to `address` (the bytes of sun_path,
// a leading NUL for an abstract name), listening when asked.
class BoundSocket {
public:
    BoundSocket(int type, std::string_view address, bool listening) : fd_(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {
        EXPECT_TRUE(fd_.IsOpen()) << std::strerror(errno);
        sockaddr_un bound{};
        bound.sun_family = AF_UNIX;
        std::copy(address.begin(), address.end(), bound.sun_path);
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

std::string Capitals(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string Abstract(std::string_view typed) {
    return std::string(1, '\0') + std::string(typed);
}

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

constexpr std::string_view UnknownPathNotice =
    ": a socket of yours listens under this name, but its path is unknown: it was bound relative to its server's "
    "directory, which is not one of the run or temporary directories";

struct Listing {
    std::vector<std::string> Pipes;  // the local pipe names, in the order written
    std::vector<std::string> Paths;  // the other lines
};

Listing RunList(std::vector<std::string> const& options, std::vector<std::string> const& prefix = {}) {
    ChildOptions child;
    child.Arguments = prefix;
    child.Arguments.push_back(TARNEK_CLIENT_PATH);
    child.Arguments.insert(child.Arguments.end(), options.begin(), options.end());
    Outcome const run = RunChild(child);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    // Servers of the same user elsewhere on the machine may have bound
    // names whose directory the list cannot find; it says so for each.
    std::string errors;
    for (std::string const& line : Lines(run.Errors))
        if (line.find(UnknownPathNotice) == std::string::npos)
            errors += line + "\n";
    EXPECT_EQ(Visible(errors), "");
    for (char const c : run.Output)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t')
            << "a control byte in the list: " << Visible(run.Output);
    Listing listing;
    for (std::string const& line : Lines(run.Output))
        (IsLocalPipeName(line) ? listing.Pipes : listing.Paths).push_back(line);
    EXPECT_TRUE(std::is_sorted(listing.Pipes.begin(), listing.Pipes.end()));
    EXPECT_TRUE(std::is_sorted(listing.Paths.begin(), listing.Paths.end()));
    std::string const all = run.Output;
    EXPECT_TRUE(listing.Paths.empty() || listing.Pipes.empty() ||
                all.find(listing.Pipes.back()) < all.find(listing.Paths.front()))
        << "the paths come after the pipes";
    return listing;
}

TEST(PipeList, ShowsEveryListeningPacketPipeEscapedAndNothingElse) {
    std::string const stem = "\\PIPE\\" + Capitals(UniqueName("list"));
    BoundSocket const second(SOCK_SEQPACKET, Abstract(stem + "-B"), true);
    BoundSocket const first(SOCK_SEQPACKET, Abstract(stem + "-A"), true);
    BoundSocket const control(SOCK_SEQPACKET, Abstract(stem + "-C\x01\n\x7F"), true);
    BoundSocket const eightBit(SOCK_SEQPACKET, Abstract(stem + "-D\x9B\xC2\x9B\xC3\x89\xFF"), true);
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
        EXPECT_EQ(ours, (std::vector<std::string>{stem + "-A", stem + "-B", stem + "-C\\x01\\x0A\\x7F",
                                                 stem + "-D\\x9B\\xC2\\x9B\xC3\x89\\xFF"}));
        std::vector<std::string> others;
        std::copy_if(listing.Paths.begin(), listing.Paths.end(), std::back_inserter(others),
                     [&](std::string const& line) { return line.find(stem.substr(6)) != std::string::npos; });
        if (options.size() == 1) {
            EXPECT_EQ(others, std::vector<std::string>{});
        } else {
            // Every other listening abstract socket, as @name, the name
            // exactly; not the one that only is bound.
            EXPECT_EQ(others, (std::vector<std::string>{"@" + stem.substr(6) + "-NOPREFIX\tpacket",
                                                         "@" + stem + "-STREAM\tstream", "@" + stem + "-lower\tpacket"}));
        }
    }
}

TEST(PipeList, AllAddsThePathSocketsTheUserCanConnectToMarkedByKind) {
    TempDirectory dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    std::string const streamPath = dir.File("stream.sock");
    std::string const packetPath = dir.File("packet.sock");
    BoundSocket const stream(SOCK_STREAM, streamPath, true);
    BoundSocket const packet(SOCK_SEQPACKET, packetPath, true);
    BoundSocket const idle(SOCK_STREAM, dir.File("idle.sock"), false);
    BoundSocket const gone(SOCK_STREAM, dir.File("gone.sock"), true);
    ASSERT_EQ(::unlink(dir.File("gone.sock").c_str()), 0);
    BoundSocket const replaced(SOCK_STREAM, dir.File("replaced.sock"), true);
    ASSERT_EQ(::unlink(dir.File("replaced.sock").c_str()), 0);
    WriteWholeFile(dir.File("replaced.sock"), "");
    // The path now leads to another socket, which nobody listens on.
    BoundSocket const before(SOCK_STREAM, dir.File("taken-over.sock"), true);
    ASSERT_EQ(::unlink(dir.File("taken-over.sock").c_str()), 0);
    BoundSocket const after(SOCK_STREAM, dir.File("taken-over.sock"), false);
    BoundSocket const closed(SOCK_STREAM, dir.File("private.sock"), true);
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
    EXPECT_EQ(ours, (std::vector<std::string>{packetPath + "\tpacket", streamPath + "\tstream"}));

    Listing const pipesOnly = RunList({"--list"}, asUser);
    EXPECT_FALSE(Mentions(pipesOnly.Paths, dir.Path()));
    EXPECT_FALSE(Mentions(pipesOnly.Pipes, dir.Path()));
}

// tarnek-server binds a socket file's bare name inside its directory, so the
// kernel knows only that name. The list finds it in the run directories
// (here the user's runtime directory), whatever the caller's working
// directory, and says of a name it cannot place that its path is unknown.
TEST(PipeList, AllFindsServerSocketsBoundInTheirDirectory) {
    TempDirectory runtime;
    TempDirectory elsewhere;
    std::string const stem = "listed-" + std::to_string(::getpid());
    ServerProcess found({"--stream", runtime.File(stem + ".sock")});
    ServerProcess lost({elsewhere.File(stem + "-lost.sock")});
    ASSERT_TRUE(found.Ready());
    ASSERT_TRUE(lost.Ready());

    for (std::string const& directory : std::vector<std::string>{"/", elsewhere.Path()}) {
        ChildOptions child;
        child.Arguments = {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.Path(), TARNEK_CLIENT_PATH, "--list",
                           "--all"};
        child.WorkingDirectory = directory;
        Outcome const run = RunChild(child);
        EXPECT_EQ(run.ExitCode, 0);
        std::vector<std::string> const lines = Lines(run.Output);
        EXPECT_TRUE(std::count(lines.begin(), lines.end(), runtime.File(stem + ".sock") + "\tstream") == 1)
            << directory << ": " << Visible(run.Output);
        // From its own directory the lost one is reachable by its name.
        bool const inItsDirectory = directory == elsewhere.Path();
        EXPECT_EQ(Mentions(lines, stem + "-lost.sock"), inItsDirectory) << directory;
        std::string const notice = "tarnek: " + stem + "-lost.sock" + std::string(UnknownPathNotice) + "\n";
        EXPECT_EQ(run.Errors.find(notice) != std::string::npos, !inItsDirectory) << Visible(run.Errors);
    }
}

// However many names there are, each is listed: 700 of the longest kind
// (more than 64 KB of names), made after one the user looks for, cannot
// hide it.
TEST(PipeList, EveryNameIsListedHoweverMany) {
    std::string const stem = "\\PIPE\\" + Capitals(UniqueName("many")) + "-";
    BoundSocket const wanted(SOCK_SEQPACKET, Abstract(stem + "WANTED"), true);
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    std::vector<std::string> names{stem + "WANTED"};
    for (int i = 0; i < 700; ++i) {
        std::string name = stem + std::to_string(i) + "-";
        name.resize(LongestPipeName, 'X');
        sockets.push_back(std::make_unique<BoundSocket>(SOCK_SEQPACKET, Abstract(name), true));
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    Listing const listing = RunList({"--list"});
    std::vector<std::string> ours;
    std::copy_if(listing.Pipes.begin(), listing.Pipes.end(), std::back_inserter(ours),
                 [&](std::string const& line) { return line.starts_with(stem); });
    EXPECT_EQ(ours, names);
}

TEST(PipeList, NothingToListIsStillExitCodeZero) {
    // A new network namespace has no Unix-domain sockets at all.
    ChildOptions child;
    child.Arguments = {"/usr/bin/unshare", "-rn", "/bin/true"};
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
    child.StackLimitBytes = 16 * 1024;
    Outcome const run = RunChild(child);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Output.find(name + "\n"), std::string::npos);
}

// What the completion offers for the word `typed` (as shell text) after
// `before` (as words), the cursor at the end of the line.
std::vector<std::string> Completions(std::vector<std::string> const& before, std::string const& typed) {
    ChildOptions child;
    child.Arguments = {"/bin/bash", "-c",
                       "source \"$1\"; COMP_LINE=tarnek; for word in \"${@:4}\"; do "
                       "COMP_LINE+=\" $(printf %q \"$word\")\"; done; COMP_LINE+=\" $3\"; "
                       "COMP_POINT=${#COMP_LINE}; _tarnek \"$2\" tarnek; printf '%s\\n' \"${COMPREPLY[@]}\"",
                       "bash", TARNEK_COMPLETION_PATH, TARNEK_CLIENT_PATH, typed};
    child.Arguments.insert(child.Arguments.end(), before.begin(), before.end());
    Outcome const run = RunChild(child);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Visible(run.Errors), "");
    std::vector<std::string> offered = Lines(run.Output);
    offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
    return offered;
}

TEST(Completion, OffersTheListeningPipesForTheWordTyped) {
    std::string const stem = Capitals(UniqueName("complete"));
    BoundSocket const listening(SOCK_SEQPACKET, Abstract("\\PIPE\\" + stem + "-UP"), true);
    BoundSocket const idle(SOCK_SEQPACKET, Abstract("\\PIPE\\" + stem + "-UNUSED"), false);
    std::string const escaped = "\\\\PIPE\\\\" + stem + "-UP";  // as the shell needs it written

    std::string lowered = stem;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(Completions({}, "\\\\pipe\\\\" + lowered + "-u"), (std::vector<std::string>{escaped}));
    EXPECT_EQ(Completions({"--explain"}, "'\\PIPE\\" + stem), (std::vector<std::string>{"'\\PIPE\\" + stem + "-UP'"}));
    EXPECT_EQ(Completions({"--explain"}, "\"\\PIPE\\" + stem), (std::vector<std::string>{"\"\\\\PIPE\\\\" + stem + "-UP\""}));
    std::vector<std::string> const any = Completions({}, "");
    EXPECT_NE(std::find(any.begin(), any.end(), escaped), any.end());
    // After the pipe name, and for an option's value, nothing is offered.
    EXPECT_EQ(Completions({"\\PIPE\\" + stem + "-UP"}, ""), std::vector<std::string>{});
    EXPECT_EQ(Completions({"-t"}, ""), std::vector<std::string>{});
    EXPECT_EQ(Completions({"--max-reply"}, ""), std::vector<std::string>{});
    EXPECT_EQ(Completions({"-e"}, ""), std::vector<std::string>{});
}

TEST(Completion, OffersOptionsForADash) {
    EXPECT_EQ(Completions({}, "--li"), (std::vector<std::string>{"--list"}));
    EXPECT_EQ(Completions({"--list"}, "--a"), (std::vector<std::string>{"--all"}));
    EXPECT_EQ(Completions({"--list"}, ""), std::vector<std::string>{});
    std::vector<std::string> const all = Completions({}, "-");
    for (std::string const option :
         {"--list", "--all", "--help", "-c", "--reply-timeout", "--request-end", "--max-reply", "--raw"})
        EXPECT_NE(std::find(all.begin(), all.end(), option), all.end()) << option;
}


// An interactive bash at a pseudo-terminal, as a person has it, with the
// completion loaded and a `tarnek` of its own: `tarnek --list` is the real
// client (or fails, with `failingList`); any other call records its
// arguments, each followed by a NUL, in the file ARGS of `dir`.
class InteractiveBash {
public:
    InteractiveBash(TempDirectory const& dir, bool failingList) : dir_(dir) {
        WriteWholeFile(dir.File("rc"),
                       "PS1='READY> '\nHISTFILE=\nsource '" + std::string(TARNEK_COMPLETION_PATH) +
                           "'\ntarnek() { if [[ $1 == --list ]]; then " +
                           (failingList ? std::string("echo 'tarnek: unable to list the pipes: No buffer space "
                                                      "available' >&2; return 1")
                                        : "command '" + std::string(TARNEK_CLIENT_PATH) + "' \"$@\"") +
                           "; else printf '%s\\0' \"$@\" > ARGS; fi; }\n");
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 400;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            if (::chdir(dir.Path().c_str()) != 0)
                ::_exit(126);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::setenv("HOME", dir.Path().c_str(), 1);
            ::setenv("TERM", "dumb", 1);
            ::execl("/bin/bash", "bash", "--noprofile", "--rcfile", "rc", "-i", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        EXPECT_GT(pid_, 0) << std::strerror(errno);
        EXPECT_TRUE(WaitFor("READY> ", 1)) << Visible(screen_);
    }
    InteractiveBash(InteractiveBash const&) = delete;
    InteractiveBash& operator=(InteractiveBash const&) = delete;
    ~InteractiveBash() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    // Types `keys` and waits for the next prompt, on a line of its own (on
    // a dumb terminal readline shows the line again after the prompt when it
    // changes); false (the screen kept) when it does not come, as after a
    // quote left open, which Ctrl-C then ends.
    bool TypeLine(std::string_view keys) {
        constexpr std::string_view NextPrompt = "\nREADY> ";
        std::size_t const prompts = Occurrences(NextPrompt);
        for (std::size_t typed = 0; typed < keys.size();) {
            ssize_t const written = ::write(master_, keys.data() + typed, keys.size() - typed);
            if (written <= 0)
                return false;
            typed += static_cast<std::size_t>(written);
        }
        if (WaitFor(NextPrompt, prompts + 1))
            return true;
        (void)::write(master_, "\x03", 1);
        WaitFor(NextPrompt, prompts + 1);
        return false;
    }

    std::string const& Screen() const { return screen_; }

    // The arguments that the last recorded call was given.
    std::vector<std::string> Arguments() const {
        std::string const recorded = ::access(dir_.File("ARGS").c_str(), F_OK) == 0 ? ReadWholeFile(dir_.File("ARGS")) : "";
        std::vector<std::string> words;
        for (std::size_t at = 0, end; (end = recorded.find('\0', at)) != std::string::npos; at = end + 1)
            words.push_back(recorded.substr(at, end - at));
        return words;
    }

private:
    std::size_t Occurrences(std::string_view part) const {
        std::size_t count = 0;
        for (std::size_t at = screen_.find(part); at != std::string::npos; at = screen_.find(part, at + part.size()))
            ++count;
        return count;
    }

    bool WaitFor(std::string_view part, std::size_t count) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Occurrences(part) < count) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{master_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char bytes[4096];
            ssize_t const got = ::read(master_, bytes, sizeof bytes);
            if (got <= 0)
                return false;
            screen_.append(bytes, static_cast<std::size_t>(got));
        }
        return true;
    }

    TempDirectory const& dir_;
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

// Names another user may listen on, each with bytes the shell reads as code
// or as more than one word; any of them, completed after any opening quote
// and run, must reach the command as one argument holding exactly its bytes.
TEST(Completion, EveryOfferedNameIsOneWordWithExactlyItsBytesWhateverTheOpeningQuote) {
    std::string const stem = "\\PIPE\\" + Capitals(UniqueName("quoted"));
    struct Hostile {
        std::string_view Label;
        std::string Name;
    };
    std::vector<Hostile> const names = {
        {"single quote, semicolon, comment", stem + "-A';>PWNED1 #"},
        {"command substitution in double quotes", stem + "-B\"$(>PWNED2)\""},
        {"backquotes", stem + "-C`>PWNED3`"},
        {"globs, blank, backslash", stem + "-D*?[X] \\ E"},
        {"history expansion", stem + "-E!!X!-1"},
        {"dollar-quote and brace", stem + "-F$'X'${PATH}{A,B}&|<>()"},
        {"valid UTF-8", stem + "-G\xC3\x89T\xC3\x89"},
    };
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    for (Hostile const& hostile : names)
        sockets.push_back(std::make_unique<BoundSocket>(SOCK_SEQPACKET, Abstract(hostile.Name), true));
    // Two names that share a beginning: Tab puts in the shared part; a
    // letter and Tab again finish the name.
    std::string const twinX = stem + "-H'\"X", twinY = stem + "-H'\"Y";
    BoundSocket const x(SOCK_SEQPACKET, Abstract(twinX), true);
    BoundSocket const y(SOCK_SEQPACKET, Abstract(twinY), true);

    TempDirectory dir;
    InteractiveBash bash(dir, false);
    std::string lowered = stem;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view const opening : {"", "'", "\""}) {
        // What a person types for the start of a name after that quote;
        // without one, the stem in small letters, each backslash doubled.
        auto typed = [&](std::string const& name, std::size_t length) {
            if (!opening.empty())
                return std::string(opening) + name.substr(0, length);
            std::string escaped;
            for (char const c : lowered + name.substr(stem.size(), length - stem.size()))
                escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
            return escaped;
        };
        std::vector<std::pair<std::string, std::string>> lines;  // keys, the name expected
        for (Hostile const& hostile : names)
            lines.emplace_back("tarnek " + typed(hostile.Name, stem.size() + 2) + "\t\r", hostile.Name);
        lines.emplace_back("tarnek -v " + typed(twinX, stem.size() + 2) + "\tX\t\r", twinX);
        for (auto const& [keys, expected] : lines) {
            SCOPED_TRACE("opening quote [" + std::string(opening) + "], typed: " + Visible(keys));
            ::unlink(dir.File("ARGS").c_str());
            EXPECT_TRUE(bash.TypeLine(keys)) << Visible(bash.Screen());
            std::vector<std::string> arguments = bash.Arguments();
            if (!arguments.empty() && arguments.front() == "-v")
                arguments.erase(arguments.begin());
            EXPECT_EQ(arguments, std::vector<std::string>{expected});
        }
    }
    for (std::string_view const file : {"PWNED1", "PWNED2", "PWNED3"})
        EXPECT_NE(::access(dir.File(file).c_str(), F_OK), 0) << "a name ran code that made " << file;
}

// A list that fails is said on the terminal, and the line typed so far is
// shown again under it, as typed.
TEST(Completion, AListThatFailsIsSaidAndTheLineShownAgain) {
    TempDirectory dir;
    InteractiveBash bash(dir, true);
    EXPECT_TRUE(bash.TypeLine("tarnek -v \\\\PIP\t\x15\r"));
    std::string const& screen = bash.Screen();
    std::size_t const said = screen.find("\ntarnek: unable to list the pipes: No buffer space available\r\n");
    ASSERT_NE(said, std::string::npos) << Visible(screen);
    EXPECT_NE(screen.find("READY> tarnek -v \\\\PIP", said), std::string::npos) << Visible(screen);
}

// Socket paths are completed as file names: a directory at a time, and
// the sockets in it, quoted as pipe names are.
TEST(Completion, CompletesSocketPathsAsFileNames) {
    TempDirectory dir;
    ASSERT_EQ(::mkdir(dir.File("a dir'$(>PWNED)").c_str(), 0755), 0);
    std::string const socketPath = dir.File("a dir'$(>PWNED)/s!.sock");
    BoundSocket const listening(SOCK_STREAM, socketPath, true);
    WriteWholeFile(dir.File("a dir'$(>PWNED)/plain-file"), "");
    // A line end in a name cannot be quoted by a backslash.
    ASSERT_EQ(::mkdir(dir.File("nl").c_str(), 0755), 0);
    BoundSocket const newline(SOCK_STREAM, dir.File("nl/x\ny.sock"), true);
    InteractiveBash bash(dir, false);
    for (std::string_view const opening : {"", "'", "\""}) {
        for (auto const& [typed, expected] : {std::pair{"./a", "./a dir'$(>PWNED)/s!.sock"}, std::pair{"./n", "./nl/x\ny.sock"}}) {
            SCOPED_TRACE("opening quote [" + std::string(opening) + "], typed " + typed);
            ::unlink(dir.File("ARGS").c_str());
            EXPECT_TRUE(bash.TypeLine("tarnek " + std::string(opening) + typed + "\t\t\r")) << Visible(bash.Screen());
            EXPECT_EQ(bash.Arguments(), std::vector<std::string>{expected});
        }
    }
    // ~/ (here the directory) stays as typed; the rest is completed.
    ::unlink(dir.File("ARGS").c_str());
    EXPECT_TRUE(bash.TypeLine("tarnek ~/a\t\t\r")) << Visible(bash.Screen());
    EXPECT_EQ(bash.Arguments(), std::vector<std::string>{dir.File("a dir'$(>PWNED)/s!.sock")});
    EXPECT_NE(bash.Screen().find("tarnek ~/a\\ dir\\'\\$\\(\\>PWNED\\)/s\\!.sock"), std::string::npos)
        << Visible(bash.Screen());
    EXPECT_NE(::access(dir.File("PWNED").c_str(), F_OK), 0);
}

TEST(Completion, CompletesUsersAfterServerUserAndTheServersOptions) {
    EXPECT_EQ(Completions({"--server-user"}, "roo"), (std::vector<std::string>{"root"}));
    ChildOptions child;
    child.Arguments = {"/bin/bash", "-c",
                       "source \"$1\"; COMP_LINE=\"tarnek-server $2\"; COMP_POINT=${#COMP_LINE}; "
                       "_tarnek_server tarnek-server; printf '%s\\n' \"${COMPREPLY[@]}\"",
                       "bash", TARNEK_COMPLETION_PATH};
    for (auto const& [typed, expected] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"--any", {"--any-user"}}, {"--timeout 5 --ex", {"--exec"}}, {"'\\PIPE\\X' --exec truncat", {"truncate"}}}) {
        child.Arguments.resize(5);
        child.Arguments.push_back(typed);
        Outcome const run = RunChild(child);
        EXPECT_EQ(run.ExitCode, 0);
        std::vector<std::string> offered = Lines(run.Output);
        offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
        EXPECT_EQ(offered, expected) << typed;
    }
}

// --max-per-user is offered, and its value is the user's to type: nothing is
// offered for it, and the options come back after it.
TEST(Completion, TheServersShareIsAnOptionWithAValue) {
    ChildOptions child;
    child.Arguments = {"/bin/bash", "-c",
                       "source \"$1\"; COMP_LINE=\"tarnek-server $2\"; COMP_POINT=${#COMP_LINE}; "
                       "_tarnek_server tarnek-server; printf '%s\\n' \"${COMPREPLY[@]}\"",
                       "bash", TARNEK_COMPLETION_PATH};
    for (auto const& [typed, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"--max", {"--max-per-user"}}, {"--max-per-user -", {}}, {"--max-per-user 4 --ti", {"--timeout"}}}) {
        child.Arguments.resize(5);
        child.Arguments.push_back(typed);
        Outcome const run = RunChild(child);
        EXPECT_EQ(run.ExitCode, 0);
        std::vector<std::string> offered = Lines(run.Output);
        offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
        EXPECT_EQ(offered, expected) << typed;
    }
}

}  // namespace
}  // namespace tarnek::test
