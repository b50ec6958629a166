// Two more edges of the console streams: a terminal that hands a typed CR
// over as it is, and a signal handler that wants the buffer while it is
// being handed to the system.

#include "platform/ConsoleStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarnek {
namespace {

std::ptrdiff_t ReadFd(int handle, char* bytes, std::size_t size) {
    return ::read(handle, bytes, size);
}

std::vector<std::string> CommandsFromTerminal(std::string const& typed) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(fds[1]);
    ConsoleFailure failure;
    InputStream in{fds[0], ReadFd, &failure};
    in.FromTerminal = true;
    std::vector<std::string> commands;
    std::array<char, 256> command{};
    while (commands.size() < 10 && ReadLineText(in, command, 255) == LineRead::Line) {
        commands.emplace_back(command.data());
        EndReadLine(in);
    }
    ::close(fds[0]);
    return commands;
}

// Each Enter is one line end whether the terminal turns CR into LF (Enter
// arrives as LF) or not (Enter arrives as CR, or as CR LF from a terminal
// that sends both); an LF alone after a line end is still an Enter.
TEST(TerminalInput, CrLfIsOneLineEndAndLfAfterItIsAnother) {
    EXPECT_EQ(CommandsFromTerminal("abc\r\nquit\r\n"), (std::vector<std::string>{"abc", "quit"}));
    EXPECT_EQ(CommandsFromTerminal("abc\rdef\r"), (std::vector<std::string>{"abc", "def"}));
    EXPECT_EQ(CommandsFromTerminal("abc\r\n\ndef\n"), (std::vector<std::string>{"abc", "", "def"}));
    EXPECT_EQ(CommandsFromTerminal("abc\n\ndef\n"), (std::vector<std::string>{"abc", "", "def"}));
}

// A write operation that moves at most 10 bytes to a pipe per call and has
// SIGUSR1 arrive in the middle of its first call, as a signal can arrive
// while a write is under way; the handler asks for the buffer.
struct Interrupted {
    static inline int Pipe[2] = {-1, -1};
    static inline OutputStream* Stream = nullptr;
    static inline bool SignalSent = false;
    static inline std::vector<bool> HandlerFlushed;

    static std::ptrdiff_t Write(int, char const* bytes, std::size_t size) {
        std::ptrdiff_t const put = ::write(Pipe[1], bytes, std::min<std::size_t>(size, 10));
        if (!SignalSent) {
            SignalSent = true;
            std::raise(SIGUSR1);
        }
        return put;
    }
    static void OnSignal(int signal) { HandlerFlushed.push_back(FlushForSignal(*Stream, signal)); }
};

std::string PipeContent(int fd) {
    std::string all;
    char chunk[512];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        all.append(chunk, static_cast<std::size_t>(got));
    return all;
}

TEST(SignalFlush, DuringAHandOverWaitsForItSoNoByteGoesTwice) {
    ASSERT_EQ(::pipe(Interrupted::Pipe), 0);
    ConsoleFailure failure;
    OutputStream out{-1, Interrupted::Write, &failure, HandleKind::DeviceOrPipe};
    Interrupted::Stream = &out;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = Interrupted::OnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::string const text(100, 'x');
    WriteText(out, text, 0);
    WriteText(out, "y", 0);
    EndWrite(out);
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::close(Interrupted::Pipe[1]);
    std::string const written = PipeContent(Interrupted::Pipe[0]);
    ::close(Interrupted::Pipe[0]);

    EXPECT_EQ(written, text + "y");
    EXPECT_FALSE(failure.IsSet);
    // First the handler is turned away; the hand-over raises the signal
    // again when done, and then the handler finds an empty buffer.
    EXPECT_EQ(Interrupted::HandlerFlushed, (std::vector<bool>{false, true}));
    EXPECT_EQ(out.Used, 0);
    EXPECT_EQ(out.DeferredSignal, 0);
}

TEST(SignalFlush, BetweenHandOversWritesWhatIsBuffered) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ConsoleFailure failure;
    OutputStream out{fds[1], [](int handle, char const* bytes, std::size_t size) -> std::ptrdiff_t {
                         return ::write(handle, bytes, size);
                     },
                     &failure, HandleKind::DiskFile};
    WriteText(out, "kept for a file", 0);
    WriteLineEnd(out);
    ASSERT_EQ(out.Used, 17);

    EXPECT_TRUE(FlushForSignal(out, SIGTERM));
    ::close(fds[1]);
    EXPECT_EQ(PipeContent(fds[0]), "kept for a file\r\n");
    ::close(fds[0]);
    EXPECT_EQ(out.Used, 0);
}

}  // namespace
}  // namespace tarnek
