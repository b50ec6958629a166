#pragma once

#include <cstdint>
#include <string_view>

namespace tarnek {

// Sends the command in CommandBuffer (its bytes before the first NUL) to the
// pipe named in PipeName and receives the reply into ReplyBuffer. Returns
// the result code, also left in LastPipeResult; on 0, ReplyBuffer holds the
// ReplyLength reply bytes followed by a NUL.
//
// With a request end, those bytes follow the command in the request; with a
// reply limit above 255, a longer reply is received into memory mapped for
// it, and ReplyBytes() is where it stands.
std::uint32_t PipeTransaction();

// Rules for every later exchange; by default neither applies. `end` is an
// option's text, already accepted by ParseRequestEnd.
void SetRequestEnd(std::string_view end);
void SetReplyLimit(std::uint32_t limit);
bool HasRequestEnd();
std::uint32_t ReplyLimit();

// The whole reply of the last successful exchange.
std::string_view ReplyBytes();

// How many bytes the last reply brought, kept or not (for one that went
// over the limit: the bytes seen so far).
std::uint64_t ReplyBytesSeen();

// Gives back the memory of a reply that outgrew ReplyBuffer; called once it
// is written.
void ReleaseReply();

}  // namespace tarnek
