// Fuzzes the console input reader. Arbitrary input bytes reach it through
// reads of arbitrary sizes, some of which find nothing and some of which
// fail, and it is driven the way the command loop drives it: read a command,
// end the line, until a read yields no command. Every result, every command
// byte, the destination around the command, the failure state and the
// number of reads made are compared with a reference reader after every
// step.
//
// The reference applies the line rules to the stream of read results
// directly; it has no buffer and no positions:
//   - a command is up to `maximum` bytes in front of CR; the rest of a
//     longer line is skipped up to and including its CR;
//   - one LF right behind a CR is skipped; an LF anywhere else is a byte;
//   - 0x1A ends the line in front of it, stops the input and is never
//     consumed, so every later read of a command finds nothing;
//   - a read that finds no byte ends the line where it stands; if the line
//     has no byte yet, the input has ended;
//   - a failed read ends the line likewise and sets the failure state, after
//     which nothing is read again;
//   - from a terminal each LF counts as CR LF, except an LF right behind a
//     CR, which belongs to that CR's line end there as anywhere;
//   - a read is made only when a byte is needed and every byte of the
//     previous read has been used, so ending a line never waits for the
//     byte behind its CR.
//
// Fuzz data: [flags] [maximum] [count of read sizes] [read sizes...] [input...]
//   flags bit 0: the input comes from a terminal
//   flags bit 1: ask for at most 1 + maximum % 255 bytes (else 255)
//   read sizes: 1 + count % 16 of them, used in turn; 0xFF is a failing
//   read, anything else a read of up to (size % 129) bytes, 0 finding none.

#include "fuzz/FuzzSupport.h"
#include "platform/ConsoleStream.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tarnek::fuzz {
namespace {

constexpr std::size_t CommandLimit = 255;  // what the command loop asks for
constexpr std::uint8_t FailingReadMark = 0xFF;
constexpr std::size_t MostSizes = 16;
constexpr unsigned char Canary = 0xA5;

// The input as a sequence of reads. The i-th read hands out the next
// Sizes[i % n] bytes (fewer at the end of the input, none after it), or
// fails when that entry is FailingReadMark.
class ReadSchedule {
public:
    struct Result {
        bool Failed;
        std::string_view Bytes;
    };

    ReadSchedule(std::string_view input, std::vector<std::uint8_t> sizes) : input_(input), sizes_(std::move(sizes)) {}

    Result Next() {
        std::uint8_t const entry = sizes_[calls_ % sizes_.size()];
        ++calls_;
        if (entry == FailingReadMark)
            return {true, {}};
        std::size_t const size = entry % (StreamBufferSize + 1);
        std::string_view const bytes = input_.substr(at_, size);
        at_ += bytes.size();
        return {false, bytes};
    }

    std::size_t Calls() const { return calls_; }

private:
    std::string_view input_;
    std::vector<std::uint8_t> sizes_;
    std::size_t at_ = 0;
    std::size_t calls_ = 0;
};

// The reader under test takes its reads from here; a ReadCall is a plain
// function, so the schedule it serves is a global.
ReadSchedule* Served = nullptr;

std::ptrdiff_t ServeRead(int, char* bytes, std::size_t size) {
    ReadSchedule::Result const r = Served->Next();
    if (r.Failed)
        return -1;
    // The schedule says how much each read delivers; a reader that offers
    // less room than that would see a different split of the input.
    Require(r.Bytes.size() <= size, "a refill offered less room than a read delivers");
    std::memcpy(bytes, r.Bytes.data(), r.Bytes.size());
    return static_cast<std::ptrdiff_t>(r.Bytes.size());
}

struct Expected {
    LineRead Result;
    std::string Command;
};

class ReferenceReader {
public:
    ReferenceReader(ReadSchedule& reads, bool fromTerminal, std::size_t maximum)
        : reads_(reads), fromTerminal_(fromTerminal), maximum_(maximum) {}

    Expected ReadCommand() {
        if (failed_)
            return {LineRead::ConsoleFailure, {}};
        lineRanDry_ = false;
        if (lineFeedMayFollow_) {
            lineFeedMayFollow_ = false;
            if (Peek() == '\n')
                pending_.pop_front();
        }
        std::string command;
        int stop = NoByte;
        while (command.size() < maximum_) {
            int const next = Peek();
            if (next == NoByte || next == '\r' || next == EndOfFileMark) {
                stop = next;
                break;
            }
            command.push_back(static_cast<char>(next));
            pending_.pop_front();
        }
        if (command.empty() && (stop == NoByte || stop == EndOfFileMark))
            return {failed_ ? LineRead::ConsoleFailure : LineRead::EndOfInput, {}};
        return {LineRead::Line, command};
    }

    void EndLine() {
        if (failed_)
            return;
        for (;;) {
            int const next = Peek();
            if (next == NoByte || next == EndOfFileMark)
                return;
            pending_.pop_front();
            if (next == '\r') {
                lineFeedMayFollow_ = true;
                return;
            }
        }
    }

    bool Failed() const { return failed_; }

private:
    static constexpr int NoByte = -1;
    static constexpr int EndOfFileMark = 0x1A;

    // The next byte of the current line; makes a read only when the bytes of
    // the last one are used up, and none at all once a read of this line
    // found nothing.
    int Peek() {
        if (!pending_.empty())
            return pending_.front();
        if (lineRanDry_)
            return NoByte;
        ReadSchedule::Result const r = reads_.Next();
        if (r.Failed || r.Bytes.empty()) {
            failed_ = failed_ || r.Failed;
            lineRanDry_ = true;
            return NoByte;
        }
        for (char const c : r.Bytes) {
            if (fromTerminal_ && c == '\n' && !lastWasCarriageReturn_)
                pending_.push_back('\r');
            pending_.push_back(static_cast<unsigned char>(c));
            lastWasCarriageReturn_ = c == '\r';
        }
        return pending_.front();
    }

    ReadSchedule& reads_;
    bool const fromTerminal_;
    std::size_t const maximum_;
    std::deque<int> pending_;  // bytes of the last read not yet used
    bool lineRanDry_ = false;
    bool lineFeedMayFollow_ = false;
    bool lastWasCarriageReturn_ = false;  // the last byte read, across reads
    bool failed_ = false;
};

char const* NameOf(LineRead r) {
    switch (r) {
    case LineRead::Line: return "Line";
    case LineRead::EndOfInput: return "EndOfInput";
    case LineRead::ConsoleFailure: return "ConsoleFailure";
    }
    return "?";
}

[[noreturn]] void Mismatch(char const* what, std::size_t step, Expected const& want, LineRead got,
                           char const* destination, std::size_t maximum) {
    std::fprintf(stderr, "\nstep %zu: %s\n  expected %s, got %s\n", step, what, NameOf(want.Result), NameOf(got));
    PrintBytes("expected command", want.Command);
    PrintBytes("destination", std::string_view(destination, maximum + 1));
    Fail(what);
}

}  // namespace
}  // namespace tarnek::fuzz

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tarnek;
    using namespace tarnek::fuzz;

    FuzzData fuzz(data, size);
    std::uint8_t const flags = fuzz.Byte(0);
    std::uint8_t const maximumByte = fuzz.Byte(0);
    bool const fromTerminal = (flags & 1) != 0;
    std::size_t const maximum = (flags & 2) != 0 ? 1 + maximumByte % CommandLimit : CommandLimit;
    std::size_t const sizeCount = 1 + fuzz.Byte(0) % MostSizes;
    std::vector<std::uint8_t> sizes;
    for (std::size_t i = 0; i < sizeCount; ++i)
        sizes.push_back(fuzz.Byte(StreamBufferSize));
    std::string_view const input = fuzz.Rest();

    ReadSchedule served(input, sizes);
    ReadSchedule modelled(input, sizes);
    Served = &served;

    ConsoleFailure failure;
    InputStream in{-1, ServeRead, &failure};
    in.FromTerminal = fromTerminal;
    ReferenceReader reference(modelled, fromTerminal, maximum);

    // Exactly maximum + 1 bytes, so that a write behind them is an overflow.
    std::unique_ptr<char[]> const destination(new char[maximum + 1]);

    // Every step uses at least one byte or one read; every MostSizes reads
    // bring a byte or find the input's end, so this bound is never reached
    // by a reader that makes progress.
    std::size_t const stepLimit = MostSizes * (input.size() + 2);
    for (std::size_t step = 0;; ++step) {
        Require(step <= stepLimit, "the reader keeps delivering commands without using the input");
        std::memset(destination.get(), Canary, maximum + 1);
        LineRead const got = ReadLineText(in, std::span<char>(destination.get(), maximum + 1), maximum);
        Expected const want = reference.ReadCommand();

        if (got != want.Result)
            Mismatch("wrong result of ReadLineText", step, want, got, destination.get(), maximum);
        std::size_t const length = want.Command.size();
        if (std::memcmp(destination.get(), want.Command.data(), length) != 0)
            Mismatch("wrong command bytes", step, want, got, destination.get(), maximum);
        if (destination[length] != '\0')
            Mismatch("no NUL right behind the command", step, want, got, destination.get(), maximum);
        for (std::size_t i = length + 1; i <= maximum; ++i)
            if (static_cast<unsigned char>(destination[i]) != Canary)
                Mismatch("a byte behind the command's NUL was written", step, want, got, destination.get(), maximum);
        if (failure.IsSet != reference.Failed())
            Mismatch("failure state differs", step, want, got, destination.get(), maximum);
        if (served.Calls() != modelled.Calls())
            Mismatch("reads made while reading the command differ", step, want, got, destination.get(), maximum);

        if (got != LineRead::Line)
            break;
        EndReadLine(in);
        reference.EndLine();
        if (failure.IsSet != reference.Failed())
            Mismatch("failure state differs after ending the line", step, want, got, destination.get(), maximum);
        if (served.Calls() != modelled.Calls())
            Mismatch("reads made while ending the line differ", step, want, got, destination.get(), maximum);
    }
    Served = nullptr;
    return 0;
}
