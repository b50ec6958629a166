// Sustained use: one client session of a hundred thousand exchanges, good
// and bad, that must end with exactly the descriptors and memory it had near
// its start; and tarnek-server under many clients at once, among idle
// connections and programs that hang, that must answer every good request
// exactly, close the rest at the timeout, and stay small.

#include "tests/support/ChildProcess.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnek::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Built with the sanitizers, the client and the server carry their
// run-time's own allocator, quarantine and shadow memory, whose size says
// nothing about theirs: only descriptors are compared then.
#ifdef TARNEK_SANITIZED
constexpr bool MemoryIsTheirs = false;
#else
constexpr bool MemoryIsTheirs = true;
#endif

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where two long texts first differ, with some of each from there.
std::string FirstDifference(std::string_view actual, std::string_view expected) {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    auto const around = [at](std::string_view text) { return Visible(text.substr(at, 60)); };
    return "first difference at byte " + std::to_string(at) + ": got \"" + around(actual) + "\", expected \"" +
           around(expected) + "\"";
}

// Polls `check` every few milliseconds until it holds or `limit` has passed.
template <typename Check>
bool Eventually(Check check, Clock::duration limit) {
    auto const deadline = Clock::now() + limit;
    while (!check()) {
        if (Clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, 5);
    }
    return true;
}

// ---------------------------------------------------------------------------
// One long client session

// The rotation the server deals to accepted connections: every other one is
// answered, the rest fail in each of the ways that cost nothing to produce.
std::vector<Behaviour> const LongRunRotation{Behaviour::Echo, Behaviour::CloseWithoutReply, Behaviour::Echo,
                                             Behaviour::Reply256, Behaviour::Echo, Behaviour::ResetUnread};

// Feeds one tarnek a batch of commands at a time through a pipe, after
// setting how the fault server serves the pipe, and checks each batch's
// transcript as a whole. Between batches the client waits, blocked on its
// input, where it can be measured.
class LongSession {
public:
    LongSession(FaultServer& server, ChildProcess& client) : server_(server), client_(client) {}

    // True when the batch's transcript came out exactly as expected.
    bool Run(Listening listening, std::size_t count) {
        if (listening != listening_) {
            if (!server_.Switch(listening)) {
                ADD_FAILURE() << "the fault server did not switch";
                return false;
            }
            listening_ = listening;
        }
        std::string input;
        std::string expected;
        for (std::size_t i = 0; i < count; ++i) {
            std::string const command = "c" + std::to_string(commands_++);
            input += command + "\r\n";
            bool answered = false;
            if (listening == Listening::Accepting)
                answered = LongRunRotation[accepted_++ % LongRunRotation.size()] == Behaviour::Echo;
            answered_ += answered ? 1 : 0;
            expected += (answered ? command : std::string(BrokenPipe)) + "\r\n" + std::string(Prompt);
        }
        if (!client_.WriteInput(input)) {
            ADD_FAILURE() << "the client stopped reading at command " << commands_;
            return false;
        }
        std::size_t const start = length_;
        length_ += expected.size();
        // Done once the client has answered every command of the batch and
        // prompts for the next, whatever it answered.
        std::string_view const got =
            std::string_view(client_.ReadOutputUntilDone([&](std::string_view out) {
                return out.size() >= length_ || (out.ends_with(Prompt) && PromptsIn(out.substr(start)) >= count);
            })).substr(start);
        if (got == expected)
            return true;
        ADD_FAILURE() << "batch ending at command " << commands_ << ": " << FirstDifference(got, expected);
        return false;
    }

    // The first prompt, before any command.
    bool Start() {
        length_ = Prompt.size();
        return client_.ReadOutputUntilLength(length_) == Prompt;
    }

    std::uint64_t Commands() const { return commands_; }
    std::uint64_t Accepted() const { return accepted_; }
    std::uint64_t Answered() const { return answered_; }
    std::size_t Length() const { return length_; }

private:
    FaultServer& server_;
    ChildProcess& client_;
    Listening listening_ = Listening::Accepting;
    std::uint64_t commands_ = 0;
    std::uint64_t accepted_ = 0;
    std::uint64_t answered_ = 0;
    std::size_t length_ = 0;
};

struct ClientFootprint {
    std::vector<int> Descriptors;
    long RssKilobytes;
    long SizeKilobytes;
};

ClientFootprint FootprintOf(pid_t pid) {
    return {OpenDescriptors(pid), StatusKilobytes(pid, "VmRSS"), StatusKilobytes(pid, "VmSize")};
}

TEST(LoadClient, HundredThousandExchangesLeaveDescriptorsAndMemoryAsTheyWere) {
    std::string const name = AbstractName("long-session");
    FaultServer server({name, Listening::Accepting, LongRunRotation, false});
    ASSERT_TRUE(server.Ready());
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, name};
    options.Input = InputKind::Pipe;
    options.Output = OutputKind::Capture;
    options.WatchdogLimit = seconds(90);
    ChildProcess client(options);
    ASSERT_TRUE(client.Running());
    LongSession session(server, client);
    ASSERT_TRUE(session.Start());
    auto const started = Clock::now();

    // A few exchanges of every kind first, so that every page the client
    // will ever touch has been touched before it is measured.
    ASSERT_TRUE(session.Run(Listening::Accepting, 2 * LongRunRotation.size()));
    ASSERT_TRUE(session.Run(Listening::BoundNotListening, 2));
    ASSERT_TRUE(session.Run(Listening::QueueFull, 2));
    ASSERT_TRUE(session.Run(Listening::Accepting, LongRunRotation.size()));
    ClientFootprint const early = FootprintOf(client.Pid());

    // Ten rounds of 10,000 commands. A command that meets a full queue costs
    // the client its wait of 1 ms, which the kernel rounds up to a clock
    // tick (about 9 ms measured here), so few do.
    constexpr std::size_t Batch = 1000;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 7; ++i)
            ASSERT_TRUE(session.Run(Listening::Accepting, Batch));
        ASSERT_TRUE(session.Run(Listening::BoundNotListening, Batch));
        ASSERT_TRUE(session.Run(Listening::BoundNotListening, Batch));
        ASSERT_TRUE(session.Run(Listening::BoundNotListening, Batch - 40));
        ASSERT_TRUE(session.Run(Listening::QueueFull, 40));
    }
    ASSERT_TRUE(session.Run(Listening::Accepting, 1));
    ClientFootprint const late = FootprintOf(client.Pid());
    double const elapsed = SecondsSince(started);

    // The client has no heap and allocates nothing after start-up: its
    // static buffers, stack and code are all touched by the first exchanges
    // of each kind. So its address space must be exactly what it was, and
    // so must its descriptor table; and resident memory may not have grown
    // by a single page. (It has been measured exactly equal; it is not
    // required to be, because the kernel may drop clean pages of code it
    // can read back, which only makes it smaller.)
    EXPECT_EQ(ShownDescriptors(late.Descriptors), ShownDescriptors(early.Descriptors));
    EXPECT_GT(early.RssKilobytes, 0);
    if (MemoryIsTheirs) {
        EXPECT_LE(late.RssKilobytes, early.RssKilobytes);
        EXPECT_EQ(late.SizeKilobytes, early.SizeKilobytes);
    }
    std::cout << "[ measured ] " << session.Commands() << " commands (" << session.Answered() << " answered, "
              << session.Accepted() << " accepted by the server) in " << elapsed << " s; descriptors "
              << ShownDescriptors(early.Descriptors) << " -> " << ShownDescriptors(late.Descriptors) << "; VmRSS "
              << early.RssKilobytes << " -> " << late.RssKilobytes << " kB; VmSize " << early.SizeKilobytes
              << " -> " << late.SizeKilobytes << " kB\n";

    ASSERT_TRUE(client.WriteInput("quit\r\n"));
    std::string const quitShown = LongRunRotation[session.Accepted() % LongRunRotation.size()] == Behaviour::Echo
                                      ? "quit"
                                      : std::string(BrokenPipe);
    Outcome const run = client.Wait();
    EXPECT_FALSE(run.TimedOut);
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
    EXPECT_EQ(run.ExitCode, 0);
    ASSERT_GE(run.Output.size(), session.Length());
    EXPECT_EQ(Visible(std::string_view(run.Output).substr(session.Length())), Visible(quitShown + "\r\n"));
    EXPECT_EQ(Visible(run.Errors), "");
    // Every command the server accepted reached it; no other did.
    EXPECT_EQ(server.Settle(), session.Accepted() + 1);
}

// ---------------------------------------------------------------------------
// tarnek-server under load

// A request of its own for each client and each exchange, of varied
// length; every fiftieth is empty (an empty reply is still a message).
std::string LoadRequest(int client, int exchange) {
    if (exchange % 50 == 49)
        return "";
    std::string request = "client " + std::to_string(client) + " request " + std::to_string(exchange) + " ";
    auto const padding = static_cast<std::size_t>((client * 31 + exchange * 7) % 200);
    request.append(padding, static_cast<char>('a' + exchange % 26));
    return request;
}

// Failures seen by many threads, kept short.
class FailureLog {
public:
    void Add(std::string const& what) {
        std::lock_guard const lock(mutex_);
        if (++count_ <= 10)
            first_ += what + "\n";
    }
    int Count() const {
        std::lock_guard const lock(mutex_);
        return count_;
    }
    std::string First() const {
        std::lock_guard const lock(mutex_);
        return first_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

std::string Describe(PlainOutcome const& outcome) {
    if (outcome.ConnectError != 0)
        return std::string("connect: ") + std::strerror(outcome.ConnectError);
    if (outcome.SendError != 0)
        return std::string("send: ") + std::strerror(outcome.SendError);
    if (outcome.ReceiveError != 0)
        return std::string("receive: ") + std::strerror(outcome.ReceiveError);
    if (outcome.Truncated)
        return "reply too long";
    if (outcome.Closed)
        return "closed without a reply";
    return "reply \"" + Visible(outcome.Reply) + "\"";
}

// Connections that send nothing (or whose request hangs its program): each
// must be closed by the server, without a message, no sooner than the
// server's timeout and well within ten seconds after it.
struct Lingering {
    int Socket = -1;
    Clock::time_point Opened;
    std::optional<double> ClosedAfter;  // seconds
    bool WithoutMessage = false;
};

// Waits for every lingering connection to end, at most `limit`.
void WatchUntilClosed(std::vector<Lingering>& connections, Clock::duration limit) {
    auto const deadline = Clock::now() + limit;
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<Lingering*> owners;
        for (Lingering& c : connections)
            if (c.Socket >= 0 && !c.ClosedAfter) {
                watched.push_back({c.Socket, POLLIN, 0});
                owners.push_back(&c);
            }
        auto const left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (watched.empty() || left <= 0)
            return;
        if (::poll(watched.data(), watched.size(), static_cast<int>(left)) <= 0)
            continue;
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (watched[i].revents != 0) {
                owners[i]->ClosedAfter = SecondsSince(owners[i]->Opened);
                owners[i]->WithoutMessage = EndedWithoutMessage(owners[i]->Socket);
            }
    }
}

void ExpectClosedAtTimeout(std::vector<Lingering> const& connections, double timeout, char const* what) {
    int closed = 0;
    double earliest = 1e9;
    double latest = 0;
    for (Lingering const& c : connections) {
        if (!c.ClosedAfter)
            continue;
        ++closed;
        EXPECT_TRUE(c.WithoutMessage) << what << ": a message came instead of the end";
        earliest = std::min(earliest, *c.ClosedAfter);
        latest = std::max(latest, *c.ClosedAfter);
    }
    ASSERT_EQ(closed, static_cast<int>(connections.size())) << what << ": still open";
    // The server's clock starts when it accepts, after our connect began.
    EXPECT_GE(earliest, timeout) << what;
    EXPECT_LT(latest, timeout + 10) << what;
    std::cout << "[ measured ] " << closed << " " << what << " closed after " << earliest << " to " << latest
              << " s (timeout " << timeout << " s)\n";
}

void CloseAll(std::vector<Lingering>& connections) {
    for (Lingering& c : connections)
        if (c.Socket >= 0)
            ::close(c.Socket);
}

// The descriptors of a server that has served one exchange and closed it:
// every descriptor of its own, and none of a connection's. The end of the connection, seen from our side, shows that
// the server has closed its side.
std::vector<int> DescriptorsAtRest(std::string const& pipeName, pid_t pid) {
    int const socket = PlainConnect(pipeName);
    if (socket < 0)
        return {};
    std::string_view const request = "first";
    std::array<char, 16> reply{};
    bool const answered = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(request.size()) &&
                          ::recv(socket, reply.data(), reply.size(), 0) == static_cast<ssize_t>(request.size());
    pollfd watched{socket, POLLIN, 0};
    bool const ended = answered && ::poll(&watched, 1, 10000) == 1 && EndedWithoutMessage(socket);
    ::close(socket);
    EXPECT_TRUE(ended) << "the first exchange did not end as it should";
    return OpenDescriptors(pid);
}

// The echo server's timeout: a request that comes at all comes at once, so
// only the idle connections ever meet it.
constexpr int IdleTimeoutSeconds = 2;

TEST(LoadServer, EchoAnswersEveryRequestExactlyWhileIdleConnectionsTimeOut) {
    constexpr int Clients = 200;
    constexpr int Exchanges = 500;
    constexpr int Idle = 50;
    std::string const name = AbstractName("load-echo");
    ServerProcess server({"--timeout", std::to_string(IdleTimeoutSeconds), name});
    ASSERT_TRUE(server.Ready());
    pid_t const pid = server.Pid();
    std::vector<int> const descriptorsBefore = DescriptorsAtRest(name, pid);
    long const rssBefore = StatusKilobytes(pid, "VmRSS");
    ASSERT_GT(rssBefore, 0);
    auto const started = Clock::now();

    std::vector<Lingering> idle(Idle);
    for (Lingering& c : idle) {
        c.Opened = Clock::now();
        c.Socket = PlainConnect(name);
    }
    std::thread watcher([&] { WatchUntilClosed(idle, seconds(IdleTimeoutSeconds + 20)); });

    FailureLog failures;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < Clients; ++client)
        clients.emplace_back([&, client] {
            auto const giveUp = Clock::now() + seconds(90);
            for (int exchange = 0; exchange < Exchanges && Clock::now() < giveUp; ++exchange) {
                std::string const request = LoadRequest(client, exchange);
                PlainOutcome const outcome = PlainExchange(name, request);
                if (outcome.Replied() && outcome.Reply == request)
                    ++answered;
                else
                    failures.Add("\"" + Visible(request) + "\": " + Describe(outcome));
            }
        });
    for (std::thread& t : clients)
        t.join();
    double const loadSeconds = SecondsSince(started);
    watcher.join();

    EXPECT_EQ(answered.load(), Clients * Exchanges);
    EXPECT_EQ(failures.Count(), 0) << failures.First();
    ExpectClosedAtTimeout(idle, IdleTimeoutSeconds, "idle connections");
    CloseAll(idle);

    // Every connection is gone from the server too (its last replies may
    // still be closing a moment after the clients have them).
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors(pid) == descriptorsBefore; }, seconds(5)))
        << "before " << ShownDescriptors(descriptorsBefore) << ", now " << ShownDescriptors(OpenDescriptors(pid));

    // At most 250 connections are open at once, each holding a request of
    // at most 255 bytes and its bookkeeping: well under a megabyte (about
    // 0.2 MB has been measured). 4 MB leaves room for the allocator and
    // still shows a leak of even 40 bytes a connection (at least 48 with
    // the allocator's own, 4.8 MB over this run).
    constexpr long MostGrowthKilobytes = 4 * 1024;
    long const peak = StatusKilobytes(pid, "VmHWM");
    long const rssAfter = StatusKilobytes(pid, "VmRSS");
    if (MemoryIsTheirs) {
        EXPECT_LT(peak - rssBefore, MostGrowthKilobytes)
            << "VmRSS before " << rssBefore << " kB, peak " << peak << " kB";
        EXPECT_LT(rssAfter - rssBefore, MostGrowthKilobytes)
            << "VmRSS before " << rssBefore << " kB, after " << rssAfter << " kB";
    }
    std::cout << "[ measured ] " << answered.load() << " exchanges by " << Clients << " clients in " << loadSeconds
              << " s; server VmRSS " << rssBefore << " kB before, " << rssAfter << " kB after, VmHWM " << peak
              << " kB\n";

    // And it still answers: a plain exchange, and the real client.
    PlainOutcome const after = PlainExchange(name, "still there?");
    EXPECT_TRUE(after.Replied()) << Describe(after);
    EXPECT_EQ(after.Reply, "still there?");
    ChildOptions options;
    options.Arguments = {TARNEK_CLIENT_PATH, name};
    options.Input = InputKind::Bytes;
    options.InputBytes = "after the load\r\nquit\r\n";
    Outcome const run = RunChild(options);
    EXPECT_EQ(run.ExitCode, 0);
    std::string const transcript = std::string(Prompt) + "after the load\r\n" + std::string(Prompt) + "quit\r\n";
    EXPECT_EQ(Visible(run.Output), Visible(transcript));
}

// Per request: a request beginning "hang" runs a program that never ends;
// any other is answered with itself. Requests have no line end, so the
// whole input is read, not a line.
constexpr char const* HangOrEcho = R"(x=$(cat); case "$x" in hang*) exec sleep 1000;; *) printf %s "$x";; esac)";

// The program server's timeout bounds every program, the quick ones too:
// with 20 shells starting at once on two cores already busy with other
// work, a quick one has been seen to take more than 2 s.
constexpr int ProgramTimeoutSeconds = 4;

TEST(LoadServer, ExecClosesHungProgramsAtTheTimeoutAndAnswersTheRest) {
    constexpr int Hung = 20;
    constexpr int Clients = 8;
    constexpr int Exchanges = 25;
    std::string const name = AbstractName("load-exec");
    ServerProcess server(
        {"--timeout", std::to_string(ProgramTimeoutSeconds), name, "--exec", "/bin/sh", "-c", HangOrEcho});
    ASSERT_TRUE(server.Ready());
    pid_t const pid = server.Pid();
    std::vector<int> const descriptorsBefore = DescriptorsAtRest(name, pid);

    std::vector<Lingering> hung(Hung);
    for (std::size_t i = 0; i < hung.size(); ++i) {
        hung[i].Opened = Clock::now();
        hung[i].Socket = PlainConnect(name);
        std::string const request = "hang " + std::to_string(i);
        ASSERT_EQ(::send(hung[i].Socket, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    std::thread watcher([&] { WatchUntilClosed(hung, seconds(ProgramTimeoutSeconds + 20)); });
    // The hung programs are running while the others are served.
    EXPECT_TRUE(Eventually([&] { return ChildrenOf(pid).size() >= static_cast<std::size_t>(Hung); }, seconds(10)))
        << ChildrenOf(pid).size() << " programs running";

    FailureLog failures;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < Clients; ++client)
        clients.emplace_back([&, client] {
            auto const giveUp = Clock::now() + seconds(60);
            for (int exchange = 0; exchange < Exchanges && Clock::now() < giveUp; ++exchange) {
                std::string const request = LoadRequest(client, exchange * 2 + 1);  // some are empty
                auto const sent = Clock::now();
                PlainOutcome const outcome = PlainExchange(name, request);
                if (outcome.Replied() && outcome.Reply == request)
                    ++answered;
                else
                    failures.Add("\"" + Visible(request) + "\": " + Describe(outcome) + " after " +
                                 std::to_string(SecondsSince(sent)) + " s");
            }
        });
    for (std::thread& t : clients)
        t.join();
    watcher.join();

    EXPECT_EQ(answered.load(), Clients * Exchanges);
    EXPECT_EQ(failures.Count(), 0) << failures.First();
    ExpectClosedAtTimeout(hung, ProgramTimeoutSeconds, "hung requests");
    CloseAll(hung);

    // Every hung program has been killed and reaped, and every connection
    // and pipe closed.
    EXPECT_TRUE(Eventually([&] { return ChildrenOf(pid).empty(); }, seconds(5)))
        << ChildrenOf(pid).size() << " programs left";
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors(pid) == descriptorsBefore; }, seconds(5)))
        << "before " << ShownDescriptors(descriptorsBefore) << ", now " << ShownDescriptors(OpenDescriptors(pid));

    PlainOutcome const after = PlainExchange(name, "still there?");
    EXPECT_TRUE(after.Replied()) << Describe(after);
    EXPECT_EQ(after.Reply, "still there?");
}

}  // namespace
}  // namespace tarnek::test
