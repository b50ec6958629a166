#include "platform/posix/LargeRequest.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"

#include <cerrno>
#include <string_view>

#include <sys/socket.h>
#include <sys/time.h>

namespace tarnek {

namespace {

// What the kernel keeps of a send buffer for its own records, per message.
constexpr std::uint32_t MessageOverhead = 4096;

constexpr std::string_view TooLargeForMessageWhy =
    "the request is larger than one message of this packet socket may be (the kernel's limit, about 4 MiB at "
    "most: net.core.wmem_max and the largest buffer it builds); nothing was sent";

}  // namespace

void PrepareRequestSocket(int fd, std::uint32_t length, bool packet, ExchangeRules const& rules) {
    if (length <= LongestSmallRequest)
        return;
    if (packet) {
        // The kernel caps the size at net.core.wmem_max; a message beyond
        // what it grants fails the send, and says why there.
        int const size = length > 0x7fffffffu - MessageOverhead ? 0x7fffffff
                                                                : static_cast<int>(length + MessageOverhead);
        (void)SetSocketOption(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return;
    }
    std::uint32_t const milliseconds = rules.ReplyTimeoutMilliseconds;
    timeval const wait{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    (void)SetSocketOption(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

std::uint32_t LargeRequestFailure(int error, std::uint32_t length, ExchangeRules const& rules, ExchangeNotes& notes) {
    if (length <= LongestSmallRequest)
        return PipeResult::Success;
    if (error == EMSGSIZE || error == ENOBUFS) {
        notes.Why = TooLargeForMessageWhy;
        return PipeResult::GeneralFailure;
    }
    // A stream's write waited as long as the reply may, and the server read
    // too little meanwhile.
    if ((error == EAGAIN || error == EWOULDBLOCK) && rules.ReplyTimeoutMilliseconds != 0)
        return PipeResult::Timeout;
    return PipeResult::Success;
}

}  // namespace tarnek
