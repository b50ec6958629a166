#include "client/ReplyOutput.h"

#include "client/Messages.h"
#include "client/ServiceOptions.h"
#include "platform/NamedPipeCall.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

namespace {

constexpr std::string_view LineEndHint = "; it may need a line end: try --request-end lf";
constexpr std::string_view MaxReplyHint = "; -m SIZE (--max-reply) accepts a longer one, up to 1024M";
constexpr std::string_view SilentCloseText = "the server closed the connection without a reply";
constexpr std::string_view IncompleteRequestHint =
    "; the request may be incomplete for its protocol (HTTP, for one, ends a request with an empty line: "
    "-e '\\r\\n\\r\\n')";

// The exchange went to a service that reads bytes: a stream socket, or a
// byte-mode pipe.
bool ReadsBytes(ExchangeNotes const& notes) {
    return notes.OverStream || notes.ByteModePipe;
}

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

bool KeptPartialReply(PipeExchange const& exchange, std::uint32_t result) {
    if (exchange.Reply.Length() == 0)
        return false;
    return result == PipeResult::MoreData || (result == PipeResult::Timeout && exchange.KeepsTimedOutReply);
}

void ExplainFailure(OutputStream& err, PipeExchange const& exchange, std::uint32_t result) {
    std::uint32_t const limit = exchange.Reply.Limit();
    std::uint64_t const seen = exchange.Reply.Seen();
    std::string_view const name = exchange.PipeName;
    ExchangeNotes const& notes = exchange.Notes;
    if (result == PipeResult::MoreData && limit > LongestDefaultReply) {
        // The bytes that fit are still held when the caller writes them.
        std::uint32_t const kept = exchange.Reply.Length();
        ReasonPart const reason[]{ReasonPart::Words("the reply is longer than --max-reply allows ("),
                                  ReasonPart::Count(limit), ReasonPart::Words(" bytes): "),
                                  ReasonPart::Count(seen), ReasonPart::Words(" bytes came so far"),
                                  ReasonPart::Words(kept > 0 ? "; the first " : ""),
                                  kept > 0 ? ReasonPart::Count(kept) : ReasonPart::Words(""),
                                  ReasonPart::Words(kept > 0 ? " are written" : "")};
        ExplainExchange(err, name, reason, &result, notes);
    } else if (result == PipeResult::MoreData) {
        ReasonPart const reason[]{ReasonPart::Words(PipeResultReason(result)), ReasonPart::Words(MaxReplyHint)};
        ExplainExchange(err, name, reason, &result, notes);
    } else if (result == PipeResult::Timeout && exchange.KeepsTimedOutReply && seen > 0) {
        // Every byte that came is kept (the caller may have written them
        // already). Framed, the end that did not come is the frame's;
        // unframed, the close.
        std::string_view const missing = exchange.Rules.Frame != nullptr
                                             ? ", and the end the --reply options name did not come"
                                             : ", and the server did not close its end, which ends a reply here";
        ReasonPart const reason[]{ReasonPart::Words("the reply did not end in time: "), ReasonPart::Count(seen),
                                  ReasonPart::Words(" bytes came"), ReasonPart::Words(missing),
                                  ReasonPart::Words("; they are written")};
        ExplainExchange(err, name, reason, &result, notes);
    } else if (result == PipeResult::Timeout && seen > 0) {
        ReasonPart const reason[]{ReasonPart::Words("the reply did not end in time: "), ReasonPart::Count(seen),
                                  ReasonPart::Words(" bytes came, and the server did not close its end, which "
                                                    "ends a reply here")};
        ExplainExchange(err, name, reason, &result, notes);
    } else if (result == PipeResult::BrokenPipe && exchange.RequestEndLength == 0 && ReadsBytes(notes)) {
        // A service that reads lines and finds the end of the connection
        // instead of a line end may close, or reset, without a word.
        ReasonPart const reason[]{ReasonPart::Words(PipeResultReason(result)), ReasonPart::Words(LineEndHint)};
        ExplainExchange(err, name, reason, &result, notes);
    } else {
        ExplainFailedExchange(err, name, result, notes);
    }
}

bool NoteSilentClose(OutputStream& err, PipeExchange const& exchange, bool tell) {
    if (!exchange.Notes.EndedByCloseAlone)
        return false;
    if (!tell)
        return true;
    if (exchange.RequestEndLength == 0) {
        ReasonPart const reason[]{ReasonPart::Words(SilentCloseText), ReasonPart::Words(LineEndHint)};
        ExplainExchange(err, exchange.PipeName, reason, nullptr, exchange.Notes);
    } else {
        ReasonPart const reason[]{ReasonPart::Words(SilentCloseText), ReasonPart::Words(IncompleteRequestHint)};
        ExplainExchange(err, exchange.PipeName, reason, nullptr, exchange.Notes);
    }
    return true;
}

}  // namespace tarnek
