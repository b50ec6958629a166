#pragma once
// The frame the reply options lay on every exchange of a run: set once at
// the start, before anything is sent.

#include "client/ClientOptions.h"
#include "client/PipeTransaction.h"

#include <string_view>

namespace tarnek {

// What keeps the options' frame from being set: a problem, and the text it
// is about; no Problem when the frame is set (or none was asked for).
struct FrameRefusal {
    std::string_view Problem;
    std::string_view Subject;
    bool HasSubject = false;
};

// Makes the exchange's rules frame each reply as `options` say (their
// values already accepted by ParseClientOptions); the pattern is compiled
// here, once.
FrameRefusal SetReplyFrame(PipeExchange& exchange, ClientOptions const& options);

}  // namespace tarnek
