#include "client/ReplyFraming.h"

#include "client/FrameOptions.h"
#include "platform/LinePattern.h"
#include "platform/ReplyFrame.h"

#include <algorithm>
#include <array>

namespace tarnek {

namespace {

// The run's one frame: its line room is too large for the stack.
constinit ReplyFrame Frame;

constexpr std::string_view InvalidPattern = "the reply pattern is not an extended regular expression (";
// InvalidPattern, the library's words and ")".
constinit std::array<char, InvalidPattern.size() + 256 + 1> InvalidPatternText{};

std::string_view InvalidPatternProblem(std::string_view why) {
    std::size_t length = 0;
    for (std::string_view const part : {InvalidPattern, why, std::string_view("):")}) {
        std::size_t const taken = std::min(part.size(), InvalidPatternText.size() - length);
        std::copy_n(part.data(), taken, InvalidPatternText.data() + length);
        length += taken;
    }
    return {InvalidPatternText.data(), length};
}

}  // namespace

FrameRefusal SetReplyFrame(PipeExchange& exchange, ClientOptions const& options) {
    if (!options.ReplyEnd.empty()) {
        std::array<char, ReplyFrame::LongestEnd> bytes{};
        std::optional<ReplyEndValue> const end = ParseReplyEnd(options.ReplyEnd, bytes);
        if (end && end->Blank)
            Frame.SetBlankLine();
        else if (end)
            Frame.SetEnd({bytes.data(), end->Length});
    }
    if (!options.ReplyUntil.empty()) {
        std::string_view why;
        switch (CompileLinePattern(options.ReplyUntil, why)) {
        case LinePatternResult::Compiled: Frame.SetLineTest(MatchesLinePattern); break;
        case LinePatternResult::Invalid: return {InvalidPatternProblem(why), options.ReplyUntil, true};
        case LinePatternResult::TooLong: return {"the reply pattern is longer than 1023 bytes", {}, false};
        case LinePatternResult::NotAvailable:
            return {"--reply-until is not available: this system has no regular-expression library", {}, false};
        }
    }
    if (std::optional<LengthForm> const form = ParseLengthForm(options.ReplyLength))
        Frame.SetLength(*form);
    Frame.SetIdle(options.ReplyIdleMilliseconds);
    if (Frame.Framed())
        exchange.Rules.Frame = &Frame;
    return {};
}

}  // namespace tarnek
