#include "client/PipeTransaction.h"

#include "client/ClientBuffers.h"
#include "platform/NamedPipeCall.h"

#include <algorithm>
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
}  // namespace

std::uint32_t PipeTransaction() {
    auto const requestLength = static_cast<std::uint32_t>(std::string_view(CommandBuffer.data()).size());
    LastPipeResult = DosCallNPipe(PipeName.data(), CommandBuffer.data(), requestLength, ReplyBuffer.data(),
                                  ReplyCapacity, &ReplyLength, WaitMilliseconds);
    if (LastPipeResult == 0)
        ReplyBuffer[std::min(ReplyLength, ReplyCapacity)] = '\0';
    return LastPipeResult;
}

}  // namespace tarnek
