#pragma once
// Buffered console streams: a handle, the operation that moves bytes through
// it, and 128 bytes of storage fixed at compile time. A stream is positions
// into its array plus the failure state it shares with its partner stream.
//
// Input lines end at CR; one LF right behind the CR belongs to the line end;
// an LF alone is an ordinary byte; 0x1A stops input and is never consumed.
// Output is handed to the system at every prompt and line end when it goes to
// a device or a pipe (someone may be watching), and only in full pieces of
// 128 bytes, plus the rest at the end, when it goes to a disk file.

#include "NativeHandle.h"  // from platform/<os>/: the system's handle type

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace tarnek {

inline constexpr std::size_t StreamBufferSize = 128;

// Position, Filled and Used count up to StreamBufferSize in 8 bits.
static_assert(StreamBufferSize <= std::numeric_limits<std::uint8_t>::max(),
              "the stream positions are 8 bits wide");

// One system transfer: the number of bytes moved, 0 at end of input, or -1
// when the transfer failed. Interrupted calls are the callee's to retry.
using ReadCall = std::ptrdiff_t (*)(NativeHandle handle, char* bytes, std::size_t size);
using WriteCall = std::ptrdiff_t (*)(NativeHandle handle, char const* bytes, std::size_t size);

enum class HandleKind : std::uint8_t {
    Unknown,       // the kind could not be told: treated like a device
    DeviceOrPipe,  // character device, FIFO or socket
    DiskFile,
};

// Set by the first failed read or write on either stream; nothing clears it.
// While it is set, the stream services do nothing.
struct ConsoleFailure {
    bool IsSet = false;
};

struct InputStream {
    NativeHandle Handle;
    ReadCall Read;
    ConsoleFailure* Failure;
    // A terminal hands over Enter as LF; each such LF is delivered as CR LF,
    // except one right behind a CR, which belongs to that CR's line end.
    bool FromTerminal = false;
    // FromTerminal: the CR in front of the LF at Position has been consumed.
    bool CarriageReturnDelivered = false;
    // The last line ended at a CR; an LF that follows it is still to skip.
    bool LineFeedMayFollow = false;
    // A refill found nothing during the current line.
    bool RunDry = false;
    std::uint8_t Position = 0;
    std::uint8_t Filled = 0;
    std::array<char, StreamBufferSize> Buffer{};
};

struct OutputStream {
    NativeHandle Handle;
    WriteCall Write;
    ConsoleFailure* Failure;
    HandleKind Kind = HandleKind::Unknown;
    std::uint8_t Used = 0;
    std::array<char, StreamBufferSize> Buffer{};
    // Set while the buffer is being handed to the system: its bytes and Used
    // are then in flux, and a signal handler must leave them alone.
    volatile std::sig_atomic_t HandingOver = 0;
    // A signal whose handler found HandingOver set: raised again as soon as
    // the buffer has been handed over.
    volatile std::sig_atomic_t DeferredSignal = 0;
};

enum class LineRead : std::uint8_t {
    Line,            // a line was found (it may be empty: CR alone)
    EndOfInput,      // not a single byte: end of input, or 0x1A first
    ConsoleFailure,  // the failure state is set; the destination is empty
};

// Copies the current line, up to `maximum` bytes, into `destination` and
// stores a NUL behind the last byte copied. `destination` holds at least
// maximum + 1 bytes. Stops in front of CR and 0x1A, after `maximum` bytes,
// or when the input runs dry.
LineRead ReadLineText(InputStream& in, std::span<char> destination, std::size_t maximum);

// Moves the read position past the CR that ends the current line. An LF
// right behind that CR is skipped by the next read, so that ending a line
// never waits for the byte that follows it. True when bytes of the line
// were passed over: it was longer than ReadLineText took.
bool EndReadLine(InputStream& in);

// Appends the text, with blanks in front of it when `width` exceeds its
// length. A full buffer is handed to the system at once.
void WriteText(OutputStream& out, std::string_view text, std::size_t width);

// As WriteText without padding, for bytes that may be many: a block of at
// least a buffer's size is handed to the system straight from where it
// stands, behind what is buffered, instead of 128 bytes at a time.
void WriteBlock(OutputStream& out, std::string_view bytes);

// Ends output that has no line end: hands the buffer to the system unless
// the stream goes to a disk file.
void EndWrite(OutputStream& out);

// Appends CR LF, then acts as EndWrite.
void WriteLineEnd(OutputStream& out);

// Hands every buffered byte to the system, whatever the stream's kind.
void FlushOutput(OutputStream& out);

// For a handler of `signal` that is about to end the process: hands every
// buffered byte to the system and returns true. When the signal interrupted
// the stream in the middle of handing its buffer over, nobody can tell which
// bytes have gone; then it touches nothing, returns false, and that hand-over
// raises `signal` again once it has finished. Safe in a signal handler when
// the stream's write operation is.
bool FlushForSignal(OutputStream& out, int signal);

// Raises `signal` in this process again, each system's own way
// (platform/<os>/ExitProcessNow.cpp).
void RaiseSignal(int signal);

}  // namespace tarnek
