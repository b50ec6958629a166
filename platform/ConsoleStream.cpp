#include "platform/ConsoleStream.h"

#include <algorithm>
#include <atomic>

namespace tarnek {

namespace {

constexpr char CarriageReturn = '\r';
constexpr char LineFeed = '\n';
constexpr char EndOfFileMark = '\x1A';
constexpr std::string_view LineEnd = "\r\n";
constexpr int NoByte = -1;

void Refill(InputStream& in) {
    std::ptrdiff_t const got = in.Read(in.Handle, in.Buffer.data(), in.Buffer.size());
    if (got > 0) {
        in.Position = 0;
        in.Filled = static_cast<std::uint8_t>(got);
        return;
    }
    if (got < 0)
        in.Failure->IsSet = true;
    in.RunDry = true;
}

// True when the byte at Position is a terminal's Enter, of which the CR has
// not been delivered yet. An LF right behind a consumed CR is no Enter: a
// terminal that does not turn CR into LF hands a typed CR LF over as is.
bool AtTerminalEnter(InputStream const& in) {
    return in.FromTerminal && in.Buffer[in.Position] == LineFeed && !in.CarriageReturnDelivered &&
           !in.LineFeedMayFollow;
}

// The next byte without consuming it, or NoByte once the input has run dry.
int PeekByte(InputStream& in) {
    if (in.Position == in.Filled) {
        if (in.RunDry)
            return NoByte;
        Refill(in);
        if (in.RunDry)
            return NoByte;
    }
    if (AtTerminalEnter(in))
        return CarriageReturn;
    return static_cast<unsigned char>(in.Buffer[in.Position]);
}

// Consumes the byte that PeekByte last returned.
void ConsumeByte(InputStream& in) {
    if (AtTerminalEnter(in)) {
        in.CarriageReturnDelivered = true;
        return;
    }
    in.CarriageReturnDelivered = false;
    ++in.Position;
}

// Writes the whole buffer. A partial transfer is continued with the rest; a
// transfer that fails or moves nothing sets the failure state, since trying
// again could spin forever. The buffer is empty afterwards either way.
// HandingOver brackets the work, and the signal fences keep the compiler
// from moving the buffer's changes outside the bracket.
// `bytes` are the buffer's, or a block written past it (WriteBlock).
void HandOver(OutputStream& out, std::string_view bytes) {
    out.HandingOver = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::ptrdiff_t const put = out.Write(out.Handle, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            out.Failure->IsSet = true;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    out.Used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out.HandingOver = 0;
    if (int const deferred = out.DeferredSignal; deferred != 0) {
        out.DeferredSignal = 0;
        RaiseSignal(deferred);
    }
}

void HandOver(OutputStream& out) {
    HandOver(out, {out.Buffer.data(), out.Used});
}

void Append(OutputStream& out, std::string_view bytes) {
    while (!bytes.empty() && !out.Failure->IsSet) {
        std::size_t const room = out.Buffer.size() - out.Used;
        std::size_t const take = std::min(room, bytes.size());
        std::copy_n(bytes.data(), take, out.Buffer.data() + out.Used);
        // A signal handler that sees the new Used must also see the bytes.
        std::atomic_signal_fence(std::memory_order_release);
        out.Used = static_cast<std::uint8_t>(out.Used + take);
        bytes.remove_prefix(take);
        if (out.Used == out.Buffer.size())
            HandOver(out);
    }
}

}  // namespace

LineRead ReadLineText(InputStream& in, std::span<char> destination, std::size_t maximum) {
    destination[0] = '\0';
    if (in.Failure->IsSet)
        return LineRead::ConsoleFailure;
    in.RunDry = false;
    if (in.LineFeedMayFollow) {
        if (PeekByte(in) == LineFeed)
            ConsumeByte(in);
        in.LineFeedMayFollow = false;
    }

    std::size_t copied = 0;
    int next = NoByte;
    while (copied < maximum) {
        next = PeekByte(in);
        if (next == NoByte || next == CarriageReturn || next == EndOfFileMark)
            break;
        destination[copied++] = static_cast<char>(next);
        ConsumeByte(in);
    }
    destination[copied] = '\0';

    if (copied == 0 && (next == NoByte || next == EndOfFileMark))
        return in.Failure->IsSet ? LineRead::ConsoleFailure : LineRead::EndOfInput;
    return LineRead::Line;
}

bool EndReadLine(InputStream& in) {
    if (in.Failure->IsSet)
        return false;
    for (bool passed = false;; passed = true) {
        int const c = PeekByte(in);
        if (c == NoByte || c == EndOfFileMark)
            return passed;
        ConsumeByte(in);
        if (c == CarriageReturn) {
            in.LineFeedMayFollow = true;
            return passed;
        }
    }
}

void WriteText(OutputStream& out, std::string_view text, std::size_t width) {
    constexpr std::string_view Blanks = "                ";
    for (std::size_t pad = width > text.size() ? width - text.size() : 0; pad > 0;) {
        std::size_t const take = std::min(pad, Blanks.size());
        Append(out, Blanks.substr(0, take));
        pad -= take;
    }
    Append(out, text);
}

void WriteBlock(OutputStream& out, std::string_view bytes) {
    if (bytes.size() < out.Buffer.size()) {
        Append(out, bytes);
        return;
    }
    if (out.Failure->IsSet)
        return;
    if (out.Used > 0)
        HandOver(out);
    if (!out.Failure->IsSet)
        HandOver(out, bytes);
}

void EndWrite(OutputStream& out) {
    // A disk file has no reader waiting for a partial line; everything else
    // (a terminal, a pipe, a handle we could not classify) may have one.
    if (out.Failure->IsSet || out.Kind == HandleKind::DiskFile)
        return;
    HandOver(out);
}

void WriteLineEnd(OutputStream& out) {
    Append(out, LineEnd);
    EndWrite(out);
}

void FlushOutput(OutputStream& out) {
    if (out.Used > 0)
        HandOver(out);
}

bool FlushForSignal(OutputStream& out, int signal) {
    if (out.HandingOver) {
        if (out.DeferredSignal == 0)
            out.DeferredSignal = signal;
        return false;
    }
    FlushOutput(out);
    return true;
}

}  // namespace tarnek
