// The pipe transaction and the writing of its reply over real sockets, with
// buffers, rules and output streams the test owns: each exchange carries
// its own rules, so two of them, set up differently, run side by side in
// one process. The server is a thread of the test on a sequenced-packet
// socket at an abstract address (@name).

#include "client/ClientBuffers.h"
#include "client/PipeTransaction.h"
#include "client/ReplyOutput.h"
#include "platform/ConsoleStream.h"
#include "platform/NamedPipeCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek {
namespace {

// A pipe served by a thread: each connection's request is recorded, then
// the reply is sent as one message, or, when `hold`, nothing until the
// client hangs up; a client that waits on regardless is hung up on after
// HoldSeconds, so that a reply timeout that does not work fails a test
// instead of hanging it.
class TestPipe {
public:
    explicit TestPipe(std::string reply, bool hold = false) : reply_(std::move(reply)), hold_(hold) {
        static std::atomic<unsigned> counter{0};
        std::string const name = "tarnek-unit-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
#if TARNEK_HAVE_ABSTRACT_SOCKETS
        name_ = "@" + name;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
#else
        // Without names outside the file system: a socket file in a
        // directory of this process's own.
        static std::string const directory = [] {
            char path[] = "/tmp/tarnek-unit-XXXXXX";
            return std::string(::mkdtemp(path) != nullptr ? path : "/nonexistent");
        }();
        name_ = directory + "/" + name;
        file_ = name_;
        std::memcpy(address.sun_path, name_.data(), name_.size());
        auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
#endif
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        bool const listening = listener_ >= 0 &&
                               ::bind(listener_, reinterpret_cast<sockaddr const*>(&address), length) == 0 &&
                               ::listen(listener_, 8) == 0;
        EXPECT_TRUE(listening) << "the test pipe cannot listen";
        thread_ = std::thread([this] { Serve(); });
    }
    TestPipe(TestPipe const&) = delete;
    TestPipe& operator=(TestPipe const&) = delete;
    ~TestPipe() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        if (!file_.empty())
            ::unlink(file_.c_str());
    }

    std::string const& Name() const { return name_; }
    // Each connection's request; a connection closed before it sent one
    // counts as no request at all.
    std::vector<std::string> Requests() const {
        std::lock_guard const lock(mutex_);
        return requests_;
    }

private:
    std::string file_;  // the socket file to remove, where there is one
    void Serve() {
        for (;;) {
            int const connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            char request[1024];
            ssize_t const got = ::recv(connection, request, sizeof request, 0);
            if (got > 0 || (got == 0 && !PeerClosed(connection))) {
                std::lock_guard const lock(mutex_);
                requests_.emplace_back(request, static_cast<std::size_t>(got));
            }
            if (hold_) {
                pollfd watched{connection, POLLIN, 0};
                (void)::poll(&watched, 1, HoldSeconds * 1000);
            } else if (got >= 0) {
                (void)::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    // After a receive of nothing: an empty request is a message, a hang-up
    // leaves the socket readable at its end for good.
    static bool PeerClosed(int connection) {
        pollfd watched{connection, POLLIN, 0};
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP) != 0;
    }

    static constexpr int HoldSeconds = 10;

    std::string reply_;
    bool hold_;
    std::string name_;
    int listener_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// The command buffer as the reader leaves it: the command, a NUL, and what
// an earlier, longer command left behind.
TextBuffer CommandOf(std::string_view command) {
    TextBuffer buffer;
    buffer.fill('S');
    std::memcpy(buffer.data(), command.data(), command.size());
    buffer[command.size()] = '\0';
    return buffer;
}

// A run's buffers and its exchange, as the command loop sets them up.
struct ClientRun {
    explicit ClientRun(std::string const& pipeName) : buffers(std::make_unique<ClientBuffers>()) {
        std::memcpy(buffers->PipeName.data(), pipeName.c_str(), pipeName.size() + 1);
        exchange = std::make_unique<PipeExchange>(*buffers, pipeName.size());
    }
    std::uint32_t Send(std::string_view command) {
        buffers->CommandBuffer = CommandOf(command);
        return PipeTransaction(*exchange, buffers->CommandBuffer);
    }
    std::string_view ReplyText() const { return buffers->ReplyBuffer.data(); }

    std::unique_ptr<ClientBuffers> buffers;
    std::unique_ptr<PipeExchange> exchange;
};

struct FixedCase {
    char const* Name;
    std::string Command;
    std::string Reply;
    std::string Request;   // what the server must receive
    std::uint32_t Result;  // and what the transaction returns
};

std::vector<FixedCase> const FixedCases = {
    {"EmptyCommandIsAnEmptyRequest", "", "ok", "", PipeResult::Success},
    {"CommandOf255Bytes", std::string(255, 'c'), "ok", std::string(255, 'c'), PipeResult::Success},
    {"NulEndsTheRequest", std::string("ab\0cd", 5), "ok", "ab", PipeResult::Success},
    {"ReplyOf255Bytes", "x", std::string(255, 'r'), "x", PipeResult::Success},
    {"ReplyOf256BytesIsTooLong", "x", std::string(256, 'r'), "x", PipeResult::MoreData},
    {"EmptyReply", "x", "", "x", PipeResult::Success},
};

class FixedExchange : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedExchange, SendsTheCommandBeforeItsNulAndEndsTheReplyWithOne) {
    FixedCase const& c = GetParam();
    TestPipe pipe(c.Reply);
    ClientRun run(pipe.Name());
    TextBuffer const nameBefore = run.buffers->PipeName;

    std::uint32_t const result = run.Send(c.Command);

    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(run.exchange->LastPipeResult, c.Result);
    EXPECT_EQ(pipe.Requests(), std::vector<std::string>{c.Request});
    EXPECT_EQ(run.buffers->CommandBuffer, CommandOf(c.Command)) << "the command changed";
    EXPECT_EQ(run.buffers->PipeName, nameBefore) << "the pipe name changed";
    if (result == PipeResult::Success) {
        ASSERT_EQ(run.exchange->ReplyLength, c.Reply.size());
        EXPECT_EQ(std::string_view(run.buffers->ReplyBuffer.data(), c.Reply.size()), c.Reply);
        EXPECT_EQ(run.buffers->ReplyBuffer[c.Reply.size()], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Transaction, FixedExchange, ::testing::ValuesIn(FixedCases),
                         [](auto const& named) { return std::string(named.param.Name); });

TEST(PipeTransaction, TwoExchangesKeepTheirOwnRulesAndBuffers) {
    TestPipe first("one");
    TestPipe second("two");
    ClientRun withEnd(first.Name());
    ClientRun plain(second.Name());
    SetRequestEnd(*withEnd.exchange, "crlf");

    ASSERT_EQ(withEnd.Send("a"), PipeResult::Success);
    ASSERT_EQ(plain.Send("b"), PipeResult::Success);
    ASSERT_EQ(withEnd.Send("c"), PipeResult::Success);

    EXPECT_EQ(first.Requests(), (std::vector<std::string>{"a\r\n", "c\r\n"}));
    EXPECT_EQ(second.Requests(), std::vector<std::string>{"b"});
    EXPECT_EQ(withEnd.ReplyText(), "one");
    EXPECT_EQ(plain.ReplyText(), "two");
}

TEST(PipeTransaction, ALargerReplyLimitIsTheExchangesOwn) {
    std::string const reply(300, 'r');
    TestPipe pipe(reply);
    ClientRun large(pipe.Name());
    ClientRun fixed(pipe.Name());
    large.exchange->Reply.SetLimit(1024);

    EXPECT_EQ(fixed.Send("x"), PipeResult::MoreData);
    ASSERT_EQ(large.Send("x"), PipeResult::Success);
    EXPECT_EQ(large.exchange->Reply.Bytes(), reply);
    EXPECT_FALSE(large.exchange->Reply.InFixedBuffer());
    EXPECT_EQ(fixed.Send("x"), PipeResult::MoreData) << "the other exchange's limit leaked into this one";
    large.exchange->Reply.Release();
}

TEST(PipeTransaction, ARequiredServerUserIsCheckedBeforeTheRequestGoesOut) {
    if (!ServerUserCheckAvailable())
        GTEST_SKIP() << "this build cannot learn a server's user (no TARNEK_HAVE_SO_PEERCRED)";
    TestPipe pipe("ok");
    ClientRun other(pipe.Name());
    ClientRun own(pipe.Name());
    ASSERT_EQ(RequireServerUser(other.exchange->Rules, std::to_string(::geteuid() + 1)), ServerUserRule::Set);
    ASSERT_EQ(RequireServerUser(own.exchange->Rules, std::to_string(::geteuid())), ServerUserRule::Set);

    EXPECT_EQ(other.Send("secret"), PipeResult::AccessDenied);
    EXPECT_EQ(own.Send("hello"), PipeResult::Success);
    EXPECT_EQ(pipe.Requests(), std::vector<std::string>{"hello"});
}

TEST(PipeTransaction, AReplyTimeoutEndsOnlyItsOwnExchangesWait) {
    TestPipe silent("", true);
    TestPipe answering("ok");
    ClientRun bounded(silent.Name());
    ClientRun unbounded(answering.Name());
    ASSERT_TRUE(SetReplyTimeout(bounded.exchange->Rules, 50));

    EXPECT_EQ(bounded.Send("x"), PipeResult::Timeout);
    EXPECT_EQ(silent.Requests(), std::vector<std::string>{"x"});
    EXPECT_EQ(unbounded.exchange->Rules.ReplyTimeoutMilliseconds, 0u);
    EXPECT_EQ(unbounded.Send("y"), PipeResult::Success);
    EXPECT_EQ(unbounded.ReplyText(), "ok");
}

// What the test's own output stream was handed.
std::string Written;

std::ptrdiff_t WriteToString(NativeHandle, char const* bytes, std::size_t size) {
    Written.append(bytes, size);
    return static_cast<std::ptrdiff_t>(size);
}

// Everything written to a stream of the test's own, from a fresh start.
struct CapturedOutput {
    CapturedOutput() { Written.clear(); }
    std::string Take() {
        FlushOutput(stream);
        return Written;
    }
    ConsoleFailure failure;
    OutputStream stream{-1, WriteToString, &failure, HandleKind::DiskFile};
};

struct ReplyCase {
    char const* Name;
    std::string Reply;
    std::uint32_t Limit;  // 0: the fixed 255 bytes
    bool Raw;
    std::string Written;
};

std::string const NulAt100 = std::string(100, 'a') + '\0' + std::string(199, 'b');

std::vector<ReplyCase> const ReplyCases = {
    {"TextUpToTheNul", std::string("ab\0cd", 5), 0, false, "ab"},
    {"RawKeepsTheNul", std::string("ab\0cd", 5), 0, true, std::string("ab\0cd", 5)},
    {"CarriageReturnAndLineFeedUnchanged", "a\r\nb", 0, false, "a\r\nb"},
    {"LargerReplyUpToTheNul", NulAt100, 1024, false, std::string(100, 'a')},
    {"LargerReplyRawWhole", NulAt100, 1024, true, NulAt100},
};

class ReplyWriting : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyWriting, WritesTheExchangesReplyToTheStreamItIsGiven) {
    ReplyCase const& c = GetParam();
    TestPipe pipe(c.Reply);
    ClientRun run(pipe.Name());
    if (c.Limit != 0)
        run.exchange->Reply.SetLimit(c.Limit);
    ASSERT_EQ(run.Send("x"), PipeResult::Success);

    CapturedOutput out;
    WriteReply(out.stream, *run.exchange, c.Raw);
    EXPECT_EQ(out.Take(), c.Written);
    EXPECT_TRUE(run.exchange->Reply.InFixedBuffer()) << "the memory of a larger reply was not given back";
}

INSTANTIATE_TEST_SUITE_P(Output, ReplyWriting, ::testing::ValuesIn(ReplyCases),
                         [](auto const& named) { return std::string(named.param.Name); });

TEST(ReplyOutput, AReplyOverTheLimitIsExplainedOnTheStreamGiven) {
    TestPipe pipe(std::string(2000, 'r'));
    ClientRun run(pipe.Name());
    run.exchange->Reply.SetLimit(1024);
    std::uint32_t const result = run.Send("x");
    ASSERT_EQ(result, PipeResult::MoreData);

    CapturedOutput err;
    ExplainFailure(err.stream, *run.exchange, result);
    EXPECT_EQ(err.Take(), "tarnek: " + pipe.Name() +
                              ": the reply is longer than --max-reply allows (1024 bytes): 2000 bytes came so far "
                              "(result 234)\n");
}

}  // namespace
}  // namespace tarnek
