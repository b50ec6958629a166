// tarnek -s against a packet server of the test's own that counts the
// requests it sees on each connection, greets when asked to, sends messages
// nobody asked for, and closes when told: every command goes over one
// connection, what comes unasked is written where it belongs, and the
// close is told. The default dialogue, against the same server, still
// makes one connection per command.

#include "tests/support/ChildProcess.h"
#include "tests/support/TerminalClient.h"
#include "tests/support/Transcript.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/UniqueFd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace tarnek::test {
namespace {

using namespace std::chrono_literals;

// Serves one connection at a time on a packet socket. A request is
// answered "N:REQUEST", N counting the requests of its connection, except:
//   event  "ok", then "ev" unasked       later  "ok", then "ev" 300 ms on
//   bye    "bye", then the close         hang   nothing
//   big    1000 bytes of "x"
// With a greeting, each connection hears "hello" first.
class CountingServer {
public:
    explicit CountingServer(bool greets = false, int type = SOCK_SEQPACKET) : greets_(greets) {
        name_ = type == SOCK_SEQPACKET ? AbstractName("session") : "@" + UniqueName("session-stream");
        PipeAddress address{};
        EXPECT_EQ(MapPipeName(name_, address), PipeAddressKind::Abstract);
        listener_ = UniqueFd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length), 0)
            << std::strerror(errno);
        EXPECT_EQ(::listen(listener_.Get(), 8), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CountingServer() {
        stop_ = true;
        thread_.join();
    }
    std::string const& Name() const { return name_; }
    int Connections() const { return connections_; }
    int BytesSeen() const { return bytes_; }

private:
    bool Readable(int fd) {
        pollfd ready{fd, POLLIN, 0};
        while (!stop_)
            if (::poll(&ready, 1, 20) == 1)
                return true;
        return false;
    }
    void Say(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    void Serve() {
        while (Readable(listener_.Get())) {
            UniqueFd const connection(::accept(listener_.Get(), nullptr, nullptr));
            ++connections_;
            if (greets_)
                Say(connection.Get(), "hello");
            for (int count = 1; Readable(connection.Get()); ++count) {
                char buffer[512];
                ssize_t const got = ::recv(connection.Get(), buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                bytes_ += static_cast<int>(got);
                std::string const request(buffer, static_cast<std::size_t>(got));
                if (request == "event" || request == "later") {
                    Say(connection.Get(), "ok");
                    if (request == "later")
                        std::this_thread::sleep_for(300ms);
                    Say(connection.Get(), "ev");
                } else if (request == "big") {
                    Say(connection.Get(), std::string(1000, 'x'));
                } else if (request == "bye") {
                    Say(connection.Get(), "bye");
                    break;
                } else if (request != "hang") {
                    Say(connection.Get(), std::to_string(count) + ":" + request);
                }
            }
        }
    }

    bool greets_;
    std::string name_;
    UniqueFd listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> bytes_{0};
    std::thread thread_;
};

Outcome RunClient(std::vector<std::string> arguments, std::string const& input = {}) {
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH};
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
    options.Input = input.empty() ? InputKind::DevNull : InputKind::Bytes;
    options.InputBytes = input;
    return RunChild(options);
}

std::string Closed(std::string const& name) {
    return "tarnek: " + name + ": the server closed the session\n";
}

TEST(ClientSession, EveryCommandGoesOverOneConnection) {
    CountingServer server;
    Outcome const run = RunClient({"-s", "-c", "a", "-c", "b", "-c", "c", server.Name()});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "1:a\n2:b\n3:c\n");
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(server.Connections(), 1);
}

// -f requests go over the session as -c commands do, in the order given,
// NULs and all; a file that cannot be read ends the run before the session
// opens.
TEST(ClientSession, FileRequestsGoOverTheSessionInOrder) {
    CountingServer server;
    TempDirectory const directory;
    std::string const file = directory.Path() + "/request";
    WriteWholeFile(file, std::string_view("f\0g", 3));
    Outcome const run = RunClient({"-s", "--raw", "-c", "a", "-f", file, "-c", "b", server.Name()});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, std::string("1:a2:f\0g3:b", 11));
    EXPECT_EQ(server.Connections(), 1);

    Outcome const missing = RunClient({"-s", "-c", "a", "-f", directory.Path() + "/none", server.Name()});
    EXPECT_EQ(missing.ExitCode, 2);
    EXPECT_EQ(missing.Output, "");
    EXPECT_NE(missing.Errors.find("cannot be read: no such file or directory; nothing was sent"), std::string::npos)
        << missing.Errors;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.Connections(), 1);
}

// An empty command goes over a packet session as an empty message, as it
// does without the option: the server answers it, and the session goes on.
TEST(ClientSession, EmptyCommandIsAnEmptyMessage) {
    std::string const name = AbstractName("session-empty");
    ServerProcess server({name});
    ASSERT_TRUE(server.Ready());
    Outcome const run = RunClient({"-s", "-t", "5", "-c", "a", "-c", "", "-c", "c", name});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "a\n\nc\n");
    EXPECT_EQ(run.Errors, "");
}

TEST(ClientSession, WithoutTheOptionEachCommandHasAConnectionOfItsOwn) {
    CountingServer server;
    Outcome const run = RunClient({"-c", "a", "-c", "b", server.Name()});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "1:a\n1:b\n");
    EXPECT_EQ(server.Connections(), 2);
}

TEST(ClientSession, ScriptedDialogueKeepsItsTranscript) {
    CountingServer server;
    Outcome const run = RunClient({"--session", server.Name()}, "a\r\nb\r\nquit\r\nnever\r\n");
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(Visible(run.Output), Visible(AnsweredAll({"1:a", "2:b", "3:quit"})));
    EXPECT_EQ(server.Connections(), 1);
}

TEST(ClientSession, GreetingIsWrittenBeforeTheFirstPromptAndCommand) {
    CountingServer server(true);
    Outcome const oneShot = RunClient({"-s", "--greeting", "-c", "a", server.Name()});
    EXPECT_EQ(oneShot.ExitCode, 0) << oneShot.Errors;
    EXPECT_EQ(oneShot.Output, "hello\n1:a\n");
    Outcome const dialogue = RunClient({"-s", "--greeting", server.Name()}, "a\r\n");
    EXPECT_EQ(Visible(dialogue.Output), Visible("hello\r\n" + AnsweredAll({"1:a"}) + std::string(Prompt)));
}

TEST(ClientSession, MessageThatCameUnaskedIsWrittenBeforeTheNextReply) {
    CountingServer server;
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-s", server.Name()};
    options.Input = InputKind::Pipe;
    ChildProcess client(options);
    ASSERT_TRUE(client.WriteInput("later\r\n"));
    client.ReadOutputUntil("ok\r\nEnter command : ");
    std::this_thread::sleep_for(600ms);  // "ev" is in by now, 300 ms after "ok"
    ASSERT_TRUE(client.WriteInput("next\r\n"));
    client.CloseInput();
    Outcome const run = client.Wait();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(Visible(run.Output), Visible("Enter command : ok\r\nEnter command : ev\r\n2:next\r\nEnter command : "));
}

// Over a stream, the frame ends each reply; bytes that came behind it in
// the same read are the next message's, written as one that came unasked.
TEST(ClientSession, StreamBytesBehindAFramedReplyAreTheNextMessage) {
    std::string const name = "@" + UniqueName("session-lines");
    PipeAddress address{};
    ASSERT_EQ(MapPipeName(name, address), PipeAddressKind::Abstract);
    UniqueFd const listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr const*>(&address.Address), address.Length), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    std::thread server([&] {
        UniqueFd const connection(::accept(listener.Get(), nullptr, nullptr));
        char buffer[256];
        // Each request is answered with two lines in one write.
        while (::recv(connection.Get(), buffer, sizeof buffer, 0) > 0)
            (void)::send(connection.Get(), "reply\nevent\n", 12, MSG_NOSIGNAL);
    });
    Outcome const run = RunClient({"-s", "-e", "lf", "--reply-end", "lf", "--raw", "-c", "one", "-c", "two", name});
    server.join();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, "reply\nevent\nreply\n");
}

TEST(ClientSession, ServerThatClosesIsToldAndACommandLeftUnsentFailsTheRun) {
    struct Case {
        std::vector<std::string> Arguments;
        std::string Input;
        std::string Output;
        int ExitCode;
    };
    for (Case const& c : std::vector<Case>{
             {{"-c", "bye", "-c", "after"}, "", "bye\n", 3},
             {{"-c", "bye"}, "", "bye\n", 0},  // nothing left to send
             {{}, "bye\r\nafter\r\n", "Enter command : bye\r\nEnter command : Broken pipe\r\n", 0},
             {{}, "bye\r\nafter\r\nnever\r\n", "Enter command : bye\r\nEnter command : Broken pipe\r\n", 0},
             {{"--status"}, "bye\r\nafter\r\n", "Enter command : bye\r\nEnter command : Broken pipe\r\n", 3},
         }) {
        CountingServer server;
        std::vector<std::string> arguments{"-s"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        arguments.push_back(server.Name());
        Outcome const run = RunClient(arguments, c.Input);
        SCOPED_TRACE(Visible(c.Input) + " " + std::to_string(c.Arguments.size()));
        EXPECT_EQ(Visible(run.Output), Visible(c.Output));
        EXPECT_EQ(run.ExitCode, c.ExitCode);
        EXPECT_EQ(run.Errors, c.ExitCode == 0 && c.Arguments.size() == 2 ? "" : Closed(server.Name()));
        EXPECT_EQ(server.Connections(), 1);
    }
}

TEST(ClientSession, ReplyThatDoesNotComeInTimeFailsItsCommandAlone) {
    CountingServer server;
    Outcome const run = RunClient({"-s", "-t", "0.2", "--status", server.Name()}, "hang\r\nnext\r\n");
    EXPECT_EQ(Visible(run.Output), Visible("Enter command : Broken pipe\r\nEnter command : 2:next\r\nEnter command : "));
    EXPECT_EQ(run.ExitCode, 3);
    Outcome const oneShot = RunClient({"-s", "-t", "0.2", "-c", "hang", "-c", "next", server.Name()});
    EXPECT_EQ(oneShot.Output, "");
    EXPECT_EQ(oneShot.ExitCode, 3);
    EXPECT_NE(oneShot.Errors.find("(result 121)"), std::string::npos) << oneShot.Errors;
}

// A reply over the limit fails its own command, and is taken whole off the
// connection: the next reply is the next command's.
TEST(ClientSession, ReplyOverTheLimitFailsItsCommandAndTheSessionStaysInStep) {
    for (std::vector<std::string> const& limit : {std::vector<std::string>{}, {"-m", "300"}}) {
        CountingServer server;
        std::vector<std::string> arguments{"-s", "--status"};
        arguments.insert(arguments.end(), limit.begin(), limit.end());
        arguments.push_back(server.Name());
        Outcome const run = RunClient(arguments, "big\r\nnext\r\n");
        EXPECT_EQ(Visible(run.Output), Visible("Enter command : Broken pipe\r\nEnter command : 2:next\r\nEnter command : "));
        EXPECT_EQ(run.ExitCode, 3);
    }
}

TEST(ClientSession, BadInputIsRefusedWithNothingSent) {
    CountingServer stream(false, SOCK_STREAM);
    CountingServer packet;
    struct Case {
        std::vector<std::string> Arguments;
        std::string Error;
    };
    for (Case const& c : std::vector<Case>{
             {{"-s", "-c", "x", stream.Name()},
              "tarnek: --session over a stream socket needs --reply-end, --reply-until, --reply-idle or "
              "--reply-length, which tell where each reply ends: '" + stream.Name() + "'\n"},
             {{"--greeting", "-c", "x", packet.Name()}, "tarnek: --greeting goes with --session\n"},
         }) {
        Outcome const run = RunClient(c.Arguments);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(run.Errors, c.Error + "Use TARNEK <pipe_name>\nTry 'tarnek --help' for more information.\n");
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(stream.BytesSeen(), 0);
    EXPECT_EQ(packet.Connections(), 0);
}

TEST(ClientSession, SessionThatCannotBeOpenedFailsTheRun) {
    Outcome const run = RunClient({"-s", AbstractName("nobody")}, "a\r\n");
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "");
    EXPECT_NE(run.Errors.find("no such pipe"), std::string::npos) << run.Errors;
}

// The session's buffers are the dialogue's own: however many commands go
// over it, the client allocates nothing.
TEST(ClientSession, ManyCommandsAllocateNothing) {
    CountingServer server;
    std::string input;
    std::vector<std::string> shown;
    for (int i = 1; i <= 500; ++i) {
        input += "command " + std::to_string(i) + "\r\n";
        shown.push_back(std::to_string(i) + ":command " + std::to_string(i));
    }
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, "-s", server.Name()};
    options.Input = InputKind::Bytes;
    options.InputBytes = input;
    Outcome const plain = RunChild(options);
    EXPECT_EQ(plain.ExitCode, 0) << plain.Errors;
    EXPECT_EQ(plain.Output, AnsweredAll(shown) + std::string(Prompt));
#ifdef TARNEK_ALLOCATION_COUNTER
    TempDirectory dir;
    std::string const count = dir.File("count");
    options.Arguments = {"/usr/bin/env", "LD_PRELOAD=" TARNEK_ALLOCATION_COUNTER, "TARNEK_ALLOCATION_COUNT=" + count,
                         TARNEK_CLIENT_PATH, "-s", "-m", "1M", server.Name()};
    Outcome const counted = RunChild(options);
    EXPECT_EQ(counted.ExitCode, 0) << counted.Errors;
    std::string const bytes = ReadWholeFile(count);
    ASSERT_GE(bytes.size(), 8u) << "the counter did not run";
    std::uint64_t allocations = 0;
    std::memcpy(&allocations, bytes.data(), sizeof allocations);
    EXPECT_EQ(allocations, 0u);
#endif
}

// At a terminal, with the line editor on and off: a message that arrives
// while a line is half typed is shown above the prompt, and the line is
// kept: finished and sent, it is the whole line.
class TerminalSession : public ::testing::TestWithParam<bool> {};

TEST_P(TerminalSession, MessageArrivingWhileALineIsTypedIsShownAboveIt) {
    bool const editing = GetParam();
#ifndef TARNEK_EDITING_BUILT
    if (editing)
        GTEST_SKIP() << "built without libedit's header";
#endif
    TempDirectory dir;
    CountingServer server;
    std::vector<std::string> arguments{"-s", "--no-history", server.Name()};
    if (!editing)
        arguments.insert(arguments.begin(), "--no-edit");
    TerminalClient client(arguments, {"TERM=xterm", "HOME=" + dir.Path()});
    ASSERT_TRUE(client.Started());
    client.ScreenUntil(std::string(Prompt));
    // The terminal may show a line end as CR CR LF (its own ONLCR).
    auto const shows = [](std::string_view screen, std::string_view text) {
        return screen.find(text) != std::string_view::npos;
    };
    client.Type("later\r");
    client.ScreenUntilDone([&](std::string_view screen) { return shows(screen, "ok") && screen.ends_with(Prompt); });
    client.Type("half");  // well within the 300 ms before "ev" comes
    std::string const before = client.ScreenUntilDone([&](std::string_view screen) { return shows(screen, "ev"); });
    client.Type(" done\r");
    std::string const& screen =
        client.ScreenUntilDone([&](std::string_view shown) { return shows(shown, "2:half done"); });
    std::size_t const half = screen.find("half");
    std::size_t const event = screen.find("ev\r");
    ASSERT_NE(event, std::string::npos) << Visible(screen);
    ASSERT_LT(half, event) << "the message came before the line was typed: " << Visible(screen);
    // The message stands on a line of its own, followed by a fresh prompt,
    // which the line being typed follows (drawn again by the editor).
    std::string_view const after(screen.data() + event, screen.size() - event);
    std::size_t const prompt = after.find(Prompt);
    ASSERT_NE(prompt, std::string_view::npos) << Visible(screen);
    if (editing) {
        EXPECT_TRUE(after.substr(prompt).starts_with(std::string(Prompt) + "half")) << Visible(screen);
    }
    EXPECT_TRUE(shows(screen, "2:half done")) << Visible(screen);
    client.Type("\x04");
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(server.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Editor, TerminalSession, ::testing::Bool(),
                         [](::testing::TestParamInfo<bool> const& shown) { return shown.param ? "On" : "Off"; });

}  // namespace
}  // namespace tarnek::test
