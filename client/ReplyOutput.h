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

// Whether the failed exchange's result left bytes of a reply to write: the
// first bytes of one over --max-reply, or what came before the reply
// timeout where the exchange keeps them (KeepsTimedOutReply).
bool KeptPartialReply(PipeExchange const& exchange, std::uint32_t result);

// "tarnek: PIPE: REASON (result N)" on `err` for a failed exchange, the
// reason told with what the options change about it; a reply over the limit
// whose first bytes are still held is told as written. The hint to add a line
// end comes only where it is the likely cause: a service that reads bytes
// found the end of a request that had none.
void ExplainFailure(OutputStream& err, PipeExchange const& exchange, std::uint32_t result);

// After a successful exchange: true when the server closed the connection
// without sending a byte (over a stream, where that cannot be told from an
// empty reply). Then, when `tell`, says so on `err` with the likely cause:
// no line end at the end of the request, or a request its protocol finds
// incomplete.
bool NoteSilentClose(OutputStream& err, PipeExchange const& exchange, bool tell);

}  // namespace tarnek
