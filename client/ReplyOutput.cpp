#include "client/ReplyOutput.h"

#include "client/ClientBuffers.h"
#include "client/Messages.h"
#include "client/PipeTransaction.h"
#include "client/ServiceOptions.h"
#include "platform/NamedPipeCall.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

namespace {
constinit bool Raw = false;
constinit bool Explain = false;

constexpr std::string_view LineEndHint = "; it may need a line end: try --request-end lf";
}  // namespace

void SetReplyOutput(bool raw, bool explain) {
    Raw = raw;
    Explain = explain;
}

bool RawReplies() {
    return Raw;
}

void WriteReply(OutputStream& out) {
    std::string_view bytes = ReplyBytes();
    if (!Raw && bytes.data() == ReplyBuffer.data()) {
        WriteText(out, ReplyBuffer.data(), 0);
        return;
    }
    if (!Raw)
        bytes = {bytes.data(), std::min(bytes.size(), bytes.find('\0'))};
    WriteBlock(out, bytes);
    ReleaseReply();
}

void ExplainFailure(std::uint32_t result) {
    bool const serviceOptions = Raw || ReplyLimit() > LongestDefaultReply;
    if (result == PipeResult::MoreData && ReplyLimit() > LongestDefaultReply) {
        ReasonPart const reason[]{ReasonPart::Words("the reply is longer than --max-reply allows ("),
                                  ReasonPart::Count(ReplyLimit()), ReasonPart::Words(" bytes): "),
                                  ReasonPart::Count(ReplyBytesSeen()), ReasonPart::Words(" bytes came so far")};
        ExplainExchange(PipeName.data(), reason, &result);
    } else if (result == PipeResult::Timeout && ReplyBytesSeen() > 0) {
        ReasonPart const reason[]{ReasonPart::Words("the reply did not end in time: "),
                                  ReasonPart::Count(ReplyBytesSeen()),
                                  ReasonPart::Words(" bytes came, and the server did not close its end, which "
                                                    "ends a reply here")};
        ExplainExchange(PipeName.data(), reason, &result);
    } else if (result == PipeResult::BrokenPipe && serviceOptions && !HasRequestEnd()) {
        ReasonPart const reason[]{ReasonPart::Words(PipeResultReason(result)), ReasonPart::Words(LineEndHint)};
        ExplainExchange(PipeName.data(), reason, &result);
    } else {
        ExplainFailedExchange(PipeName.data(), result);
    }
}

void NoteSilentClose() {
    if (!Explain || HasRequestEnd() || !LastReplyEndedByCloseAlone())
        return;
    ReasonPart const reason[]{ReasonPart::Words("the server closed the connection without a reply"),
                              ReasonPart::Words(LineEndHint)};
    ExplainExchange(PipeName.data(), reason, nullptr);
}

}  // namespace tarnek
