#include "client/ReplyStream.h"

#include "client/PipeTransaction.h"

#include <algorithm>

namespace tarnek {

void ReplyStream::Start(OutputStream& out, bool raw) {
    out_ = &out;
    raw_ = raw;
    sink_ = {WriteFor, this};
}

void ReplyStream::Write(std::string_view bytes) {
    if (ended_ || out_ == nullptr)
        return;
    if (!raw_) {
        std::size_t const nul = bytes.find('\0');
        ended_ = nul != std::string_view::npos;
        bytes = {bytes.data(), std::min(bytes.size(), nul)};
    }
    WriteBlock(*out_, bytes);
}

void ReplyStream::WriteFor(void* stream, std::string_view bytes) {
    static_cast<ReplyStream*>(stream)->Write(bytes);
}

namespace {

constinit ReplyStream RunStream;

}  // namespace

void StreamReplies(PipeExchange& exchange, OutputStream& out, bool raw) {
    RunStream.Start(out, raw);
    exchange.Stream = &RunStream;
    exchange.Rules.Sink = RunStream.Sink();
}

}  // namespace tarnek
