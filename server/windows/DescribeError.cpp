// The wording of Windows error codes in the server's messages: the words
// the client uses too (platform/windows/calls/ErrorText.h).

#include "server/ServerError.h"

#include "platform/windows/calls/ErrorText.h"

namespace tarnek {

std::string DescribeError(int code) {
    ErrorTextRoom room;
    return std::string(DescribeSystemError(static_cast<std::uint32_t>(code), room));
}

}  // namespace tarnek
