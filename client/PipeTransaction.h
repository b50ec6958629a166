#pragma once

#include <cstdint>

namespace tarnek {

// Sends the command in CommandBuffer (its bytes before the first NUL) to the
// pipe named in PipeName and receives the reply into ReplyBuffer. Returns
// the result code, also left in LastPipeResult; on 0, ReplyBuffer holds the
// ReplyLength reply bytes followed by a NUL.
std::uint32_t PipeTransaction();

}  // namespace tarnek
