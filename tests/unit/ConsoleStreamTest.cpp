// The console streams at their byte edges, over real descriptors: temporary
// files and pipes, and a source that hands out bytes in pieces of a chosen
// size to reach every refill boundary.

#include "platform/ConsoleStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarnek {
namespace {

// Each stream is given a handle, a read or write function and a pointer to a ConsoleFailure, so a
// test can put its own function in place of the system's and look at the failure left behind.
// ReadAll drives the input side by pairing ReadLineText with EndReadLine; the output side goes
// through WriteText and then EndWrite, WriteLineEnd or FlushOutput. One table of line cases runs
// twice, from a file and from a source that cuts the input into chunks. In two tests an input and
// an output stream share one failure, and trouble in the first must stop the second.
std::ptrdiff_t ReadFd(int handle, char* bytes, std::size_t size) {
    return ::read(handle, bytes, size);
}

std::ptrdiff_t WriteFd(int handle, char const* bytes, std::size_t size) {
    return ::write(handle, bytes, size);
}

// Gives what read(2) gives on an error, whatever the handle.
std::ptrdiff_t FailingRead(int, char*, std::size_t) {
    return -1;
}

// A temporary file holding `content`, opened for reading from its start.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string const& content = {}) {
        // A writable array, since mkstemp puts the chosen name over the X's. The name is unlinked
        // right after opening, so the file lasts only as long as its descriptor and nothing stays
        // behind if a test dies.
        char name[] = "/tmp/tarnek-stream-XXXXXX";
        fd_ = ::mkstemp(name);
        // The ASSERT macros return from the function they are in, which a constructor does not
        // allow, so a failure here is recorded and the test goes on.
        EXPECT_GE(fd_, 0);
        ::unlink(name);
        EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~TemporaryFile() { ::close(fd_); }
    int Fd() const { return fd_; }
    std::string Content() const {
        std::string all;
        char chunk[512];
        for (off_t at = 0;;) {
            // Reading at an explicit offset leaves the descriptor's own position alone, so a test
            // can look at the content between two writes of a stream.
            ssize_t const got = ::pread(fd_, chunk, sizeof chunk, at);
            if (got <= 0)
                return all;
            all.append(chunk, static_cast<std::size_t>(got));
            at += got;
        }
    }

private:
    int fd_ = -1;
};

struct ReadOutcome {
    std::vector<std::string> Commands;  // each command's bytes up to its NUL
    LineRead Last = LineRead::Line;     // how the reading ended
};

// Reads commands the way the command loop does until a read finds none.
ReadOutcome ReadAll(InputStream& in) {
    ReadOutcome outcome;
    // One byte more than the 255 passed as the limit, which leaves room for the closing NUL.
    std::array<char, 256> command{};
    // A stream that never reports its end fails the test after 1000 lines instead of hanging it.
    for (int guard = 0; guard < 1000; ++guard) {
        outcome.Last = ReadLineText(in, command, 255);
        if (outcome.Last != LineRead::Line)
            return outcome;
        outcome.Commands.emplace_back(command.data());
        // After this call the next read must begin at the next line, even when the line just read
        // was longer than 255 bytes.
        EndReadLine(in);
    }
    ADD_FAILURE() << "input never ran out";
    return outcome;
}

struct LineCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    char const* Name;
    std::string Input;
    std::vector<std::string> Commands;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// In "a\r\r\nb\r\n" the first CR ends "a", the second ends an empty line, and the LF after it is
// skipped, giving "a", "" and "b". The 127-byte line puts its CR at byte 128 and its LF at byte
// 129, on either side of a 128-byte refill. The literals are split after \x1A because a hex escape
// takes in every hex digit that follows, and b, c and d are such digits.
std::vector<LineCase> const LineCases = {
    {"EmptyInputHasNoCommand", "", {}},
    {"CrLfEndsEachLine", "abc\r\ndef\r\n", {"abc", "def"}},
    {"EmptyLineIsEmptyCommand", "\r\nx\r\n", {"", "x"}},
    {"CrAloneEndsALine", "a\rb\r", {"a", "b"}},
    {"CrCrLfGivesOneExtraEmptyCommand", "a\r\r\nb\r\n", {"a", "", "b"}},
    {"LfAloneIsAnOrdinaryByte", "a\nb\nc\r\nd", {"a\nb\nc", "d"}},
    {"LastLineWithoutCrIsACommand", "abc\r\nlast", {"abc", "last"}},
    {"BlanksAndTabsAreKept", " \ta b\t \r\n", {" \ta b\t "}},
    {"CrAtEndOfRefillWithLfAtStartOfNext", Repeat('a', 127) + "\r\nnext\r\n", {Repeat('a', 127), "next"}},
    {"LfAloneAtStartOfRefillAfterFullBuffer", Repeat('a', 128) + "\nb\r\n", {Repeat('a', 128) + "\nb"}},
    {"LineOf255BytesIsWholeAndNextLineIntact", Repeat('b', 255) + "\r\nnext\r\n", {Repeat('b', 255), "next"}},
    {"LongLineKeepsFirst255Bytes", Repeat('c', 255) + Repeat('d', 45) + "\r\nnext\r\n", {Repeat('c', 255), "next"}},
    {"LongLineWithoutCrKeepsFirst255Bytes", Repeat('e', 300), {Repeat('e', 255)}},
    {"CtrlZStopsInputAndIsNeverConsumed", "a\r\n\x1A" "b\r\n", {"a"}},
    {"CtrlZEndsTheLineBeforeIt", "ab\x1A" "cd\r\n", {"ab"}},
    {"CtrlZInsideTheRestOfALongLineStopsInput", Repeat('f', 256) + "\x1A" "g\r\n", {Repeat('f', 255)}},
    {"LfAfterCrIsSkippedOnlyOnce", "a\r\n\nb\r\n", {"a", "\nb"}},
};

class LineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRules, FromFile) {
    TemporaryFile file(GetParam().Input);
    ConsoleFailure failure;
    InputStream in{file.Fd(), ReadFd, &failure};
    ReadOutcome const outcome = ReadAll(in);
    EXPECT_EQ(outcome.Commands, GetParam().Commands);
    EXPECT_EQ(outcome.Last, LineRead::EndOfInput);
    EXPECT_FALSE(failure.IsSet);
}

// The same rules must hold wherever the refills happen to split the input.
struct ChunkedSource {
    std::string Bytes;
    // Bytes already handed out; must not pass the size of Bytes, or the subtraction in ReadChunk
    // would wrap.
    std::size_t At = 0;
    std::size_t Chunk = 1;
};
// Global because a read function is given only a handle, a buffer and a size, with no place to
// keep a position.
ChunkedSource Source;

std::ptrdiff_t ReadChunk(int, char* bytes, std::size_t size) {
    // The smallest of the room offered, the chunk size and what is left. Five bytes in chunks of 2
    // come as 2, 2 and 1, and then as 0, which stands for the end of input as it does with
    // read(2).
    std::size_t const take = std::min({size, Source.Chunk, Source.Bytes.size() - Source.At});
    std::copy_n(Source.Bytes.data() + Source.At, take, bytes);
    Source.At += take;
    return static_cast<std::ptrdiff_t>(take);
}

TEST_P(LineRules, InEveryRefillSize) {
    // A chunk of 1 parts every CR from its LF; 127 and 128 move the boundary by one byte around a
    // full 128.
    for (std::size_t chunk : {1, 2, 3, 5, 64, 127, 128}) {
        SCOPED_TRACE(chunk);
        // Starts again at position 0, since the round before used the source up.
        Source = {GetParam().Input, 0, chunk};
        ConsoleFailure failure;
        InputStream in{-1, ReadChunk, &failure};
        ReadOutcome const outcome = ReadAll(in);
        EXPECT_EQ(outcome.Commands, GetParam().Commands);
        EXPECT_EQ(outcome.Last, LineRead::EndOfInput);
    }
}

INSTANTIATE_TEST_SUITE_P(Input, LineRules, ::testing::ValuesIn(LineCases),
                         [](auto const& named) { return std::string(named.param.Name); });

TEST(InputStream, NulIsCopiedAndCutsTheCommandText) {
    // The length is given because a string built from the bare literal would end at the NUL: two
    // letters, the NUL, two letters, CR and LF make 7.
    TemporaryFile file(std::string("ab\0cd\r\n", 7));
    ConsoleFailure failure;
    InputStream in{file.Fd(), ReadFd, &failure};
    std::array<char, 256> command{};
    ASSERT_EQ(ReadLineText(in, command, 255), LineRead::Line);
    // Six bytes are compared to show that the copy went on past the NUL and put its own terminator
    // after "cd".
    EXPECT_EQ(std::string(command.data(), 6), std::string("ab\0cd\0", 6));
    EXPECT_STREQ(command.data(), "ab");
}

TEST(InputStream, CommandAfterLongerOneIsTerminatedAtItsEnd) {
    TemporaryFile file("longer\r\nab\r\n");
    ConsoleFailure failure;
    InputStream in{file.Fd(), ReadFd, &failure};
    std::array<char, 256> command{};
    ReadLineText(in, command, 255);
    EndReadLine(in);
    ReadLineText(in, command, 255);
    // "longer" left l, o, n, g in the first four places. "ab" and its NUL replace three of them
    // and the g stays: the buffer is terminated, not cleared.
    EXPECT_EQ(std::string(command.data(), 4), std::string("ab\0g", 4));
}

TEST(InputStream, TerminalEnterEndsALine) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string const typed = "hello\n\nquit now\n";
    ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(fds[1]);
    ConsoleFailure failure;
    InputStream in{fds[0], ReadFd, &failure};
    // Without this flag an LF is an ordinary byte, as the line cases show, and the whole input
    // would be one command.
    in.FromTerminal = true;
    ReadOutcome const outcome = ReadAll(in);
    ::close(fds[0]);
    EXPECT_EQ(outcome.Commands, (std::vector<std::string>{"hello", "", "quit now"}));
    EXPECT_EQ(outcome.Last, LineRead::EndOfInput);
}

// Ending a line must not wait for the byte after its CR: on a pipe that byte
// may only come once the reply to this line has been seen.
TEST(InputStream, EndingALineNeverWaitsForTheNextByte) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writing end stays open, so a further read finds no end of input, only nothing to read
    // yet.
    ASSERT_EQ(::write(fds[1], "one\r", 4), 4);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);  // a read that would wait fails instead
    ConsoleFailure failure;
    InputStream in{fds[0], ReadFd, &failure};
    std::array<char, 256> command{};
    ASSERT_EQ(ReadLineText(in, command, 255), LineRead::Line);
    EndReadLine(in);
    EXPECT_STREQ(command.data(), "one");
    EXPECT_FALSE(failure.IsSet);
    // The LF that belongs to the first line's CR comes only now. The stream must still remember
    // that CR, or the next command would be "\ntwo".
    ASSERT_EQ(::write(fds[1], "\ntwo\r\n", 6), 6);
    ASSERT_EQ(ReadLineText(in, command, 255), LineRead::Line);
    EXPECT_STREQ(command.data(), "two");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(InputStream, FailedReadSetsSharedFailureAndEmptiesCommands) {
    ConsoleFailure failure;
    InputStream in{-1, FailingRead, &failure};
    std::array<char, 256> command{};
    // Planted so that the check below can tell a buffer that was emptied from one that was never
    // touched.
    command[0] = 'x';
    EXPECT_EQ(ReadLineText(in, command, 255), LineRead::ConsoleFailure);
    EXPECT_TRUE(failure.IsSet);
    EXPECT_EQ(command[0], '\0');

    // The output stream that shares the state writes nothing from now on.
    TemporaryFile file;
    OutputStream out{file.Fd(), WriteFd, &failure, HandleKind::DeviceOrPipe};
    WriteText(out, "lost", 0);
    WriteLineEnd(out);
    FlushOutput(out);
    EXPECT_EQ(file.Content(), "");
}

TEST(InputStream, FailureInTheMiddleOfALineKeepsWhatCameBefore) {
    static std::string const first = "partial";
    static bool delivered = false;
    // Static because the lambda captures nothing, and set again here so that the test also works
    // when repeated in one process.
    delivered = false;
    ReadCall const once = [](int, char* bytes, std::size_t) -> std::ptrdiff_t {
        if (delivered)
            return -1;
        delivered = true;
        std::copy(first.begin(), first.end(), bytes);
        return static_cast<std::ptrdiff_t>(first.size());
    };
    ConsoleFailure failure;
    InputStream in{-1, once, &failure};
    std::array<char, 256> command{};
    // The first read brings 7 bytes with no CR and the second fails. What came before still counts
    // as a line; the failure is reported by the next call.
    EXPECT_EQ(ReadLineText(in, command, 255), LineRead::Line);
    EXPECT_STREQ(command.data(), "partial");
    EndReadLine(in);
    EXPECT_EQ(ReadLineText(in, command, 255), LineRead::ConsoleFailure);
}

struct OutputKindCase {
    char const* Name;
    HandleKind Kind;
    bool ToPipe;
    std::size_t AfterPrompt;    // bytes the system holds after a prompt
    std::size_t AfterLineEnd;   // ... after 130 more bytes and a line end
};

class OutputPolicy : public ::testing::TestWithParam<OutputKindCase> {};

// Reads what has reached the descriptor so far, without waiting.
std::string Drain(int fd) {
    std::string all;
    char chunk[512];
    for (;;) {
        ssize_t const got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return all;
        all.append(chunk, static_cast<std::size_t>(got));
    }
}

TEST_P(OutputPolicy, HandsBytesOverAsTheHandleKindRequires) {
    OutputKindCase const& c = GetParam();
    int fds[2] = {-1, -1};
    // Declared outside the branch so that the file stays open until the stream is done with it,
    // and is made only for the cases that need one.
    std::optional<TemporaryFile> file;
    int target = -1;
    if (c.ToPipe) {
        // Non-blocking, so that Drain stops when the pipe is empty instead of waiting for more.
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
        target = fds[1];
    } else {
        file.emplace();
        target = file->Fd();
    }
    // Reading a pipe takes the bytes out, so each look gives only the new ones and they must be
    // added up. A file gives its whole content every time, so there the result replaces the old
    // one.
    auto const seen = [&] { return c.ToPipe ? Drain(fds[0]) : file->Content(); };
    std::string all;

    ConsoleFailure failure;
    OutputStream out{target, WriteFd, &failure, c.Kind};
    WriteText(out, "Enter command : ", 0);
    EndWrite(out);
    all += seen();
    EXPECT_EQ(all.size(), c.AfterPrompt);

    WriteText(out, Repeat('r', 130), 0);
    WriteLineEnd(out);
    all = c.ToPipe ? all + seen() : seen();
    // 16 bytes of prompt, 130 of text and 2 of line end make 148. The pipe kinds have them all by
    // now; the disk file has 128, and the other 20 wait for FlushOutput.
    EXPECT_EQ(all.size(), c.AfterLineEnd);

    FlushOutput(out);
    all = c.ToPipe ? all + seen() : seen();
    EXPECT_EQ(all, "Enter command : " + Repeat('r', 130) + "\r\n");
    EXPECT_FALSE(failure.IsSet);
    if (c.ToPipe) {
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputPolicy,
                         ::testing::Values(OutputKindCase{"DeviceOrPipe", HandleKind::DeviceOrPipe, true, 16, 148},
                                           OutputKindCase{"Unknown", HandleKind::Unknown, true, 16, 148},
                                           OutputKindCase{"DiskFile", HandleKind::DiskFile, false, 0, 128}),
                         [](auto const& p) { return std::string(p.param.Name); });

TEST(OutputStream, WidthPadsWithBlanksAndNeverCuts) {
    struct Case {
        std::string_view Text;
        std::size_t Width;
        std::string Expected;
    };
    // The width is a minimum and the blanks go in front: "abc" in 5 gets two, while in 2 it stays
    // whole.
    for (Case const& c : {Case{"abc", 0, "abc"}, Case{"abc", 2, "abc"}, Case{"abc", 5, "  abc"},
                          Case{"", 3, "   "}, Case{"x", 40, Repeat(' ', 39) + "x"}}) {
        SCOPED_TRACE(c.Width);
        TemporaryFile file;
        ConsoleFailure failure;
        OutputStream out{file.Fd(), WriteFd, &failure, HandleKind::DiskFile};
        WriteText(out, c.Text, c.Width);
        // Needed before looking, because a stream of the disk file kind holds back short output.
        FlushOutput(out);
        EXPECT_EQ(file.Content(), c.Expected);
    }
}

TEST(OutputStream, WriteToPipeWithoutReaderSetsFailureAndDropsTheRest) {
    // By default this signal would end the whole test process. Ignored, it lets the write return
    // -1 so that the stream can report it.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ConsoleFailure failure;
    OutputStream out{fds[1], WriteFd, &failure, HandleKind::DeviceOrPipe};
    WriteText(out, "Enter command : ", 0);
    EndWrite(out);
    EXPECT_TRUE(failure.IsSet);
    // The bytes that could not be written are dropped, not kept for another try.
    EXPECT_EQ(out.Used, 0);
    WriteText(out, "more", 0);
    EXPECT_EQ(out.Used, 0);

    // ReadChunk never returns an error, so the failure expected here can come only from the shared
    // object.
    InputStream in{-1, ReadChunk, &failure};
    std::array<char, 256> command{};
    EXPECT_EQ(ReadLineText(in, command, 255), LineRead::ConsoleFailure);
    ::close(fds[1]);
}

// A transfer that takes only part of the bytes is continued with the rest.
TEST(OutputStream, PartialWritesAreCompleted) {
    static std::string taken;
    taken.clear();
    WriteCall const trickle = [](int, char const* bytes, std::size_t size) -> std::ptrdiff_t {
        // At 7 bytes a call the 202 bytes need at least 29 calls, so a remainder lost or sent
        // twice would show in what was taken.
        std::size_t const take = std::min<std::size_t>(size, 7);
        taken.append(bytes, take);
        return static_cast<std::ptrdiff_t>(take);
    };
    ConsoleFailure failure;
    OutputStream out{-1, trickle, &failure, HandleKind::DeviceOrPipe};
    WriteText(out, Repeat('t', 200), 0);
    WriteLineEnd(out);
    EXPECT_EQ(taken, Repeat('t', 200) + "\r\n");
    EXPECT_FALSE(failure.IsSet);
}

TEST(OutputStream, WriteThatMovesNothingIsAFailureNotASpin) {
    // Zero is neither an error nor progress, so a loop that went on until all bytes were gone
    // would never end.
    WriteCall const stuck = [](int, char const*, std::size_t) -> std::ptrdiff_t { return 0; };
    ConsoleFailure failure;
    OutputStream out{-1, stuck, &failure, HandleKind::DeviceOrPipe};
    WriteText(out, "x", 0);
    EndWrite(out);
    EXPECT_TRUE(failure.IsSet);
}

}  // namespace
}  // namespace tarnek
