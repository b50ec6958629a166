// Fuzzes the frame detection of framed replies. A reply arrives in pieces
// of arbitrary sizes, and the number of bytes the frame takes before it is
// complete is compared with a reference that looks at the whole reply at
// once:
//   - an end of bytes: the reply is everything up to the end's first whole
//     occurrence;
//   - an empty line, or a line the test accepts: lines are the bytes before
//     each LF, less one CR right before it; a line of more than 4096 bytes
//     (its CR counted) is never tested; the reply ends with the first line
//     that ends it;
//   - a length: 2 or 4 bytes (big- or little-endian), then that many bytes.
// The line test here accepts a line equal to the fuzz data's spec, so that
// the harness needs no pattern library. A frame that never completes takes
// every byte; once complete it takes none.
//
// Fuzz data: [kind] [spec length] [spec...] [count of piece sizes] [piece sizes...] [reply...]
//   kind % 4: 0 end bytes (spec, at least one byte), 1 empty line, 2 line
//   equal to spec, 3 length (spec's first byte % 3: be32, le32, be16)
//   piece sizes: 1 + count % 16 of them, used in turn, each 1 + size % 97
//   bytes, a size of 0xFF standing for LongestTestedLine + 3

#include "fuzz/FuzzSupport.h"
#include "platform/ReplyFrame.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using tarnek::LengthForm;
using tarnek::ReplyFrame;
using tarnek::fuzz::FuzzData;
using tarnek::fuzz::Require;

std::string_view Wanted;

bool LineIsWanted(char const* line, std::size_t length) {
    return std::string_view(line, length) == Wanted;
}

// Where the first line that `ends` accepts ends, behind its LF.
template <typename Ends>
std::optional<std::size_t> LinesReference(std::string_view reply, Ends ends) {
    std::size_t start = 0;
    for (std::size_t lf; (lf = reply.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        std::string_view line = reply.substr(start, lf - start);
        if (line.size() <= ReplyFrame::LongestTestedLine) {
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (ends(line))
                return lf + 1;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> LengthReference(std::string_view reply, LengthForm form) {
    std::size_t const header = form == LengthForm::BigEndian16 ? 2 : 4;
    if (reply.size() < header)
        return std::nullopt;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < header; ++i) {
        std::uint64_t const byte = static_cast<unsigned char>(reply[i]);
        length = form == LengthForm::LittleEndian32 ? length | byte << (8 * i) : length << 8 | byte;
    }
    if (reply.size() - header < length)
        return std::nullopt;
    return header + length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzData fuzz(data, size);
    std::uint8_t const kind = fuzz.Byte(0) % 4;
    std::string_view const spec = fuzz.Take(fuzz.Byte(1));
    std::vector<std::size_t> pieces(1 + fuzz.Byte(0) % 16);
    for (std::size_t& piece : pieces) {
        std::uint8_t const b = fuzz.Byte(16);
        piece = b == 0xFF ? ReplyFrame::LongestTestedLine + 3 : 1 + b % 97;
    }
    std::string_view const reply = fuzz.Rest();

    static ReplyFrame frame;
    std::optional<std::size_t> expected;
    switch (kind) {
    case 0:
        if (spec.empty())
            return 0;
        frame.SetEnd({spec.data(), std::min(spec.size(), ReplyFrame::LongestEnd)});
        if (std::size_t const at = reply.find(spec.substr(0, ReplyFrame::LongestEnd)); at != std::string_view::npos)
            expected = at + std::min(spec.size(), ReplyFrame::LongestEnd);
        break;
    case 1:
        frame.SetBlankLine();
        expected = LinesReference(reply, [](std::string_view line) { return line.empty(); });
        break;
    case 2:
        Wanted = spec;
        frame.SetLineTest(LineIsWanted);
        expected = LinesReference(reply, [&](std::string_view line) { return line == spec; });
        break;
    default: {
        LengthForm const form = spec.empty() ? LengthForm::BigEndian32 : static_cast<LengthForm>(spec[0] % 3);
        frame.SetLength(form);
        expected = LengthReference(reply, form);
        break;
    }
    }

    frame.Start();
    std::size_t taken = 0;
    std::size_t offered = 0;
    for (std::size_t i = 0; offered < reply.size(); ++i) {
        std::string_view const piece = reply.substr(offered, pieces[i % pieces.size()]);
        offered += piece.size();
        bool const before = frame.Complete();
        std::size_t const took = frame.Take(piece);
        Require(took <= piece.size(), "a frame takes no more than it was given");
        Require(!before || took == 0, "a complete frame takes nothing more");
        Require(frame.Complete() || took == piece.size(), "an incomplete frame takes every byte");
        taken += took;
    }
    Require(frame.Complete() == expected.has_value(), "the frame completes where the reference does");
    if (expected && taken != *expected) {
        tarnek::fuzz::PrintBytes("reply", reply);
        tarnek::fuzz::Fail("the frame ends at the reference's byte");
    }
    if (!expected)
        Require(taken == reply.size(), "an incomplete frame took every byte");
    return 0;
}
