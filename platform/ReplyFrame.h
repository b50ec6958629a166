#pragma once
// Where a framed reply ends: the reply-end options name a frame, and the
// exchange hands this each piece of a reply as it arrives, until the frame
// is complete. It knows no operating system and allocates nothing: its
// state is a few counters and the one line a pattern is tried on, so it
// reads a reply of any size in pieces of any size, without the reply
// itself. A session reads every reply of a connection through it, one
// after the other (Start between them).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnek {

// The length forms of --reply-length: an unsigned length of 4 or 2 bytes,
// then that many bytes.
enum class LengthForm : std::uint8_t { BigEndian32, LittleEndian32, BigEndian16 };

// Whether one line (its bytes before the LF, less a CR just before it,
// with a NUL behind them) ends a reply: the system's pattern library
// (LinePattern.h).
using LineTest = bool (*)(char const* line, std::size_t length);

class ReplyFrame {
public:
    enum class Kind : std::uint8_t {
        None,         // no frame: the reply ends where the connection does
        EndBytes,     // the reply ends with these bytes
        BlankLine,    // ... with an empty line
        LinePattern,  // ... with a line that the test accepts
        Length,       // a length, then that many bytes
    };

    // The longest end of --reply-end.
    static constexpr std::size_t LongestEnd = 255;
    // A line longer than this never ends a reply: its first bytes are kept
    // for nothing, the rest are counted.
    static constexpr std::size_t LongestTestedLine = 4096;

    constexpr ReplyFrame() = default;
    ReplyFrame(ReplyFrame const&) = delete;
    ReplyFrame& operator=(ReplyFrame const&) = delete;

    // One frame each; the last one set holds. `end` is 1 to LongestEnd bytes.
    void SetEnd(std::span<char const> end);
    void SetBlankLine() { kind_ = Kind::BlankLine; }
    void SetLineTest(LineTest test) {
        kind_ = Kind::LinePattern;
        test_ = test;
    }
    void SetLength(LengthForm form) {
        kind_ = Kind::Length;
        form_ = form;
    }
    // The reply also ends once nothing more came for this long, after
    // something came; with or without another frame. 0: never.
    void SetIdle(std::uint32_t milliseconds) { idle_ = milliseconds; }

    Kind FrameKind() const { return kind_; }
    std::uint32_t IdleMilliseconds() const { return idle_; }
    // Whether any option frames the reply: then the client keeps its
    // writing side open, since the reply's end no longer needs the close.
    bool Framed() const { return kind_ != Kind::None || idle_ != 0; }

    // Begins a new reply.
    void Start();

    // Reads `bytes`, the next ones of the reply, and returns how many of
    // them belong to it: all while it goes on, and up to its last byte once
    // it is complete (Complete()); the rest are not the reply's.
    std::size_t Take(std::string_view bytes);

    bool Complete() const { return complete_; }

private:
    std::size_t TakeEnd(std::string_view bytes);
    std::size_t TakeLines(std::string_view bytes);
    std::size_t TakeLength(std::string_view bytes);
    // Whether the line just ended (LF seen) ends the reply.
    bool LineEndsReply();

    Kind kind_ = Kind::None;
    LengthForm form_ = LengthForm::BigEndian32;
    std::uint32_t idle_ = 0;
    LineTest test_ = nullptr;
    bool complete_ = false;

    // EndBytes: the end, its failure table (for each prefix of the end, the
    // longest proper prefix that is also its suffix), and how many of its
    // bytes the reply's last bytes match.
    std::array<char, LongestEnd> end_{};
    std::array<std::uint8_t, LongestEnd> fallback_{};
    std::size_t endLength_ = 0;
    std::size_t matched_ = 0;

    // BlankLine, LinePattern: the line so far (its first LongestTestedLine
    // bytes, and a NUL's room) and its whole length.
    std::array<char, LongestTestedLine + 1> line_{};
    std::size_t lineLength_ = 0;

    // Length: the length's bytes so far, then the bytes still to come.
    std::uint8_t headerHeld_ = 0;
    std::uint32_t header_ = 0;
    std::uint64_t bodyLeft_ = 0;
};

}  // namespace tarnek
