/*
 * Turns the state PipeTransaction leaves in the exchange into output: the reply itself, or a line
 * on why it failed or came back empty. The explanations read the limit, the bytes seen and the
 * request end, so they must run before another transaction changes these.
 */
#include "client/ReplyOutput.h"

#include "client/Messages.h"
#include "client/ServiceOptions.h"
#include "platform/NamedPipeCall.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

namespace {
constexpr std::string_view LineEndHint = "; it may need a line end: try --request-end lf";
}  // namespace

void WriteReply(OutputStream& out, PipeExchange& exchange, bool raw) {
    // The text ends at the NUL that PipeTransaction put behind the reply, so no length is needed.
    if (!raw && exchange.Reply.InFixedBuffer()) {
        WriteText(out, exchange.ReplyBuffer.data(), 0);
        return;
    }
    std::string_view bytes = exchange.Reply.Bytes();
    // Without a NUL, find gives npos, the largest size, and min keeps the full length; "ab\0cd" is
    // cut from 5 bytes to 2.
    if (!raw)
        bytes = {bytes.data(), std::min(bytes.size(), bytes.find('\0'))};
    WriteBlock(out, bytes);
    // Comes after the write because `bytes` points into the memory given back here.
    exchange.Reply.Release();
}

void ExplainFailure(OutputStream& err, PipeExchange const& exchange, bool raw, std::uint32_t result) {
    std::uint32_t const limit = exchange.Reply.Limit();
    std::uint64_t const seen = exchange.Reply.Seen();
    bool const serviceOptions = raw || limit > LongestDefaultReply;
    std::string_view const name = exchange.PipeName;
    ExchangeNotes const& notes = exchange.Notes;
    // At the default limit this result falls through to the general reason, since --max-reply
    // played no part.
    if (result == PipeResult::MoreData && limit > LongestDefaultReply) {
        ReasonPart const reason[]{ReasonPart::Words("the reply is longer than --max-reply allows ("),
                                  ReasonPart::Count(limit), ReasonPart::Words(" bytes): "),
                                  ReasonPart::Count(seen), ReasonPart::Words(" bytes came so far")};
        ExplainExchange(err, name, reason, &result, notes);
    } else if (result == PipeResult::Timeout && seen > 0) {
        ReasonPart const reason[]{ReasonPart::Words("the reply did not end in time: "), ReasonPart::Count(seen),
                                  ReasonPart::Words(" bytes came, and the server did not close its end, which "
                                                    "ends a reply here")};
        ExplainExchange(err, name, reason, &result, notes);
    } else if (result == PipeResult::BrokenPipe && serviceOptions && exchange.RequestEndLength == 0) {
        // Suggested only while no request end is set, and only when --raw or a raised limit hints
        // at a line-based service.
        ReasonPart const reason[]{ReasonPart::Words(PipeResultReason(result)), ReasonPart::Words(LineEndHint)};
        ExplainExchange(err, name, reason, &result, notes);
    } else {
        ExplainFailedExchange(err, name, result, notes);
    }
}

void NoteSilentClose(OutputStream& err, PipeExchange const& exchange, bool explain) {
    if (!explain || exchange.RequestEndLength > 0 || !exchange.Notes.EndedByCloseAlone)
        return;
    ReasonPart const reason[]{ReasonPart::Words("the server closed the connection without a reply"),
                              ReasonPart::Words(LineEndHint)};
    // The exchange succeeded, so a null result keeps "(result N)" off the line.
    ExplainExchange(err, exchange.PipeName, reason, nullptr, exchange.Notes);
}

}  // namespace tarnek
