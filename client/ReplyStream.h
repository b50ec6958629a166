#pragma once
// A reply written as it arrives, under --raw or -m: the exchange hands on
// each piece of a long stream reply (ReplySink.h), and the rest is written
// once it is over, so that a reply of any size needs a buffer, not its own
// size in memory. Without --raw a reply ends at its first NUL: what comes
// after one is not written, in whichever piece it stands.

#include "platform/ConsoleStream.h"
#include "platform/ReplySink.h"

#include <string_view>

namespace tarnek {

class ReplyStream {
public:
    constexpr ReplyStream() = default;
    ReplyStream(ReplyStream const&) = delete;
    ReplyStream& operator=(ReplyStream const&) = delete;

    // Writes to `out`: every byte when `raw`, else up to the first NUL.
    void Start(OutputStream& out, bool raw);
    ReplySink const* Sink() const { return &sink_; }

    // A new reply begins.
    void Begin() { ended_ = false; }
    // Writes `bytes`, the next ones of the reply.
    void Write(std::string_view bytes);

private:
    static void WriteFor(void* stream, std::string_view bytes);

    OutputStream* out_ = nullptr;
    bool raw_ = false;
    bool ended_ = false;  // a NUL came: the rest is not written
    ReplySink sink_{};
};

struct PipeExchange;

// Makes the exchange write its long stream replies to `out` as they arrive,
// through the run's one stream.
void StreamReplies(PipeExchange& exchange, OutputStream& out, bool raw);

}  // namespace tarnek
