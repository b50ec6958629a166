#include "client/PipeTransaction.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

namespace {
// The pipe call gets one byte less than the buffer, so the NUL always fits.
constexpr std::uint32_t ReplyCapacity = LongestText;
// How long the server may keep its queue full before the call gives up.
constexpr std::uint32_t WaitMilliseconds = 1;
}  // namespace

void SetRequestEnd(PipeExchange& exchange, std::string_view end) {
    // Text that does not parse gives length 0, the same as no request end.
    exchange.RequestEndLength = ParseRequestEnd(end, exchange.RequestEndRoom).value_or(0);
}

std::uint32_t PipeTransaction(PipeExchange& exchange, TextBuffer const& command) {
    auto const requestLength = static_cast<std::uint32_t>(std::string_view(command.data()).size());
    ReplyArea& reply = exchange.Reply;
    TextBuffer& replyBuffer = exchange.ReplyBuffer;
    // The fixed-buffer exchange, unless a reply cut short is to be kept.
    bool const plain = exchange.RequestEndLength == 0 && !reply.CanGrow() && exchange.Rules.Frame == nullptr;
    if (plain && !exchange.KeepsTimedOutReply) {
        reply.Clear();
        std::uint32_t const result =
            DosCallNPipe(exchange.PipeName, command.data(), requestLength, replyBuffer.data(), ReplyCapacity,
                         &exchange.ReplyLength, WaitMilliseconds, exchange.Rules, exchange.Notes);
        exchange.LastPipeResult = result;
        if (result == 0) {
            std::uint32_t const length = std::min(exchange.ReplyLength, ReplyCapacity);
            replyBuffer[length] = '\0';
            reply.Commit(length);
        }
        return result;
    }

    char* const request = exchange.RequestRoom.data();
    std::copy_n(command.data(), requestLength, request);
    std::copy_n(exchange.RequestEndRoom.data(), exchange.RequestEndLength, request + requestLength);
    std::uint32_t const result =
        CallPipeInto(exchange.PipeName, request, requestLength + static_cast<std::uint32_t>(exchange.RequestEndLength),
                     reply, WaitMilliseconds, exchange.Rules, exchange.Notes);
    exchange.LastPipeResult = result;
    bool const kept = result == 0 || (result == PipeResult::MoreData && !plain) ||
                      (result == PipeResult::Timeout && exchange.KeepsTimedOutReply);
    if (!kept) {
        reply.Release();
        return result;
    }
    exchange.ReplyLength = reply.Length();
    if (reply.InFixedBuffer())
        replyBuffer[exchange.ReplyLength] = '\0';
    return result;
}

}  // namespace tarnek
