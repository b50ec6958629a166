#pragma once

#include "client/ClientBuffers.h"
#include "platform/NamedPipeCall.h"
#include "platform/ReplyArea.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnek {

// What every exchange of a run works on: the pipe's name, the rules the
// options lay on each exchange, and the run's buffers. The caller sets it up
// once and hands it to each transaction.
struct PipeExchange {
    // Over `buffers`, whose PipeName holds the name's `pipeNameLength` bytes
    // and a NUL; no rules yet: no request end, the fixed 255-byte reply.
    PipeExchange(ClientBuffers& buffers, std::size_t pipeNameLength)
        : PipeName(buffers.PipeName.data(), pipeNameLength),
          ReplyBuffer(buffers.ReplyBuffer),
          RequestEndRoom(buffers.RequestEnd),
          RequestRoom(buffers.Request),
          Reply(buffers.ReplyBuffer) {}
    PipeExchange(PipeExchange const&) = delete;
    PipeExchange& operator=(PipeExchange const&) = delete;

    // Measured once; the NUL behind it is the pipe call's.
    std::string_view PipeName;
    ExchangeRules Rules;
    ExchangeNotes Notes;
    TextBuffer& ReplyBuffer;
    // The request end, in RequestEndRoom (SetRequestEnd); 0: none.
    std::span<char> RequestEndRoom;
    std::size_t RequestEndLength = 0;
    // Where a command and the request end are put together.
    std::span<char> RequestRoom;
    // Where a reply goes: ReplyBuffer, and mapped memory beyond it only when
    // the limit allows a longer reply (Reply.SetLimit).
    ReplyArea Reply;
    // A reply that -t cuts short keeps what came (PipeResult::Timeout
    // leaves it in Reply, as MoreData does), for the caller to write:
    // set where replies are written as received or framed.
    bool KeepsTimedOutReply = false;
    // The fixed-buffer exchange's reply length, and the last result.
    std::uint32_t ReplyLength = 0;
    std::uint32_t LastPipeResult = 0;
};

// Sends `command` (its bytes before the first NUL) to the exchange's pipe
// and receives the reply. Returns the result code, also left in
// LastPipeResult; on 0, ReplyBuffer holds the ReplyLength reply bytes
// followed by a NUL.
//
// With a request end, those bytes follow the command in the request; with a
// reply limit above 255, a longer reply is received into memory mapped for
// it, and Reply.Bytes() is where it stands: WriteReply gives that memory
// back once the reply is written. A reply over that limit fails with
// PipeResult::MoreData and leaves in Reply the bytes that fit (all a
// stream's first ones, none of a message), for the caller to write or to
// give back (Reply.Release()); so does a reply cut short by the reply
// timeout under KeepsTimedOutReply.
std::uint32_t PipeTransaction(PipeExchange& exchange, TextBuffer const& command);

// `end` is an option's text, already accepted by ParseRequestEnd.
void SetRequestEnd(PipeExchange& exchange, std::string_view end);

}  // namespace tarnek
