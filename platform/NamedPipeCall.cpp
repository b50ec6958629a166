// The exchange with the fixed reply buffer, the same on every system: the
// caller's buffer is the reply area, and it never grows.

#include "platform/NamedPipeCall.h"

#include "platform/ReplyArea.h"

#include <cstddef>

namespace tarnek {

std::uint32_t DosCallNPipe(char const* name, void const* request, std::uint32_t requestLength, void* reply,
                           std::uint32_t replyCapacity, std::uint32_t* replyLength, std::uint32_t waitMilliseconds) {
    // The area never writes the byte behind the capacity: that one is the
    // caller's NUL.
    ReplyArea area({static_cast<char*>(reply), std::size_t{replyCapacity} + 1});
    std::uint32_t const result = CallPipeInto(name, request, requestLength, area, waitMilliseconds);
    if (result == PipeResult::Success)
        *replyLength = area.Length();
    return result;
}

}  // namespace tarnek
