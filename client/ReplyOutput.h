#pragma once
// How a reply is written, and what --explain adds about the exchanges that
// the options for services make: a reply over the limit, a reply that did
// not end in time, a server that closed without a word.

#include "platform/ConsoleStream.h"

#include <cstdint>

namespace tarnek {

// `raw`: every reply is written exactly as received, NUL bytes included,
// and nothing follows it. `explain`: NoteSilentClose writes its note.
void SetReplyOutput(bool raw, bool explain);
bool RawReplies();

// Writes the reply of the last successful exchange, up to its first NUL
// (raw: all of it), then gives back the memory it took.
void WriteReply(OutputStream& out);

// "tarnek: PIPE: REASON (result N)" on standard error for a failed
// exchange, the reason told with what the options change about it.
void ExplainFailure(std::uint32_t result);

// After a successful exchange: when the server closed the connection
// without sending a byte and no request end went out, and --explain is on,
// says that it may have waited for a line end.
void NoteSilentClose();

}  // namespace tarnek
