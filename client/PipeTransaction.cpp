#include "client/PipeTransaction.h"

#include "client/ClientBuffers.h"
#include "client/ServiceOptions.h"
#include "platform/NamedPipeCall.h"
#include "platform/ReplyArea.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarnek {

constinit TextBuffer ReplyBuffer{};
constinit std::uint32_t ReplyLength = 0;
constinit std::uint32_t LastPipeResult = 0;

namespace {
// The pipe call gets one byte less than the buffer, so the NUL always fits.
constexpr std::uint32_t ReplyCapacity = LongestText;
// How long the server may keep its queue full before the call gives up.
constexpr std::uint32_t WaitMilliseconds = 1;

// Where a reply goes: ReplyBuffer, and mapped memory beyond it only when
// SetReplyLimit allows a longer one.
constinit ReplyArea Reply{ReplyBuffer};

// The request end, and the request made of the command and it.
constinit std::array<char, LongestRequestEnd> RequestEnd{};
constinit std::size_t RequestEndLength = 0;
constinit std::array<char, LongestText + LongestRequestEnd> Request{};
}  // namespace

void SetRequestEnd(std::string_view end) {
    RequestEndLength = ParseRequestEnd(end, RequestEnd).value_or(0);
}

void SetReplyLimit(std::uint32_t limit) {
    Reply.SetLimit(limit);
}

bool HasRequestEnd() {
    return RequestEndLength > 0;
}

std::uint32_t ReplyLimit() {
    return Reply.Limit();
}

std::uint32_t PipeTransaction() {
    auto const requestLength = static_cast<std::uint32_t>(std::string_view(CommandBuffer.data()).size());
    if (RequestEndLength == 0 && !Reply.CanGrow()) {
        Reply.Clear();
        LastPipeResult = DosCallNPipe(PipeName.data(), CommandBuffer.data(), requestLength, ReplyBuffer.data(),
                                      ReplyCapacity, &ReplyLength, WaitMilliseconds);
        if (LastPipeResult == 0) {
            ReplyBuffer[std::min(ReplyLength, ReplyCapacity)] = '\0';
            Reply.Commit(std::min(ReplyLength, ReplyCapacity));
        }
        return LastPipeResult;
    }

    std::copy_n(CommandBuffer.data(), requestLength, Request.data());
    std::copy_n(RequestEnd.data(), RequestEndLength, Request.data() + requestLength);
    LastPipeResult = CallPipeInto(PipeName.data(), Request.data(),
                                  requestLength + static_cast<std::uint32_t>(RequestEndLength), Reply,
                                  WaitMilliseconds);
    if (LastPipeResult == 0) {
        ReplyLength = Reply.Length();
        if (Reply.InFixedBuffer())
            ReplyBuffer[ReplyLength] = '\0';
    } else {
        Reply.Release();
    }
    return LastPipeResult;
}

std::string_view ReplyBytes() {
    return Reply.Bytes();
}

std::uint64_t ReplyBytesSeen() {
    return Reply.Seen();
}

void ReleaseReply() {
    Reply.Release();
}

}  // namespace tarnek
