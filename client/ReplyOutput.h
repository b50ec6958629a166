#pragma once
// How a reply is written, and what --explain adds about the exchanges that
// the options for services make: a reply over the limit, a reply that did
// not end in time, a server that closed without a word.

#include "client/PipeTransaction.h"
#include "platform/ConsoleStream.h"

#include <cstdint>

namespace tarnek {

// Writes the reply of the exchange's last successful transaction, up to its
// first NUL (`raw`: exactly as received, NUL bytes included), then gives
// back the memory it took.
void WriteReply(OutputStream& out, PipeExchange& exchange, bool raw);

// "tarnek: PIPE: REASON (result N)" on `err` for a failed exchange, the
// reason told with what the options change about it.
void ExplainFailure(OutputStream& err, PipeExchange const& exchange, bool raw, std::uint32_t result);

// After a successful exchange: when the server closed the connection
// without sending a byte and no request end went out, and `explain` is on,
// says on `err` that it may have waited for a line end.
void NoteSilentClose(OutputStream& err, PipeExchange const& exchange, bool explain);

}  // namespace tarnek
