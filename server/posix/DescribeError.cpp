// The wording of errno values in the server's messages: the words the
// client uses too (platform/posix/calls/ErrorText.h).

#include "server/ServerError.h"

#include "platform/posix/calls/ErrorText.h"

namespace tarnek {

std::string DescribeError(int error) {
    ErrorTextRoom room;
    return std::string(DescribeSystemError(error, room));
}

}  // namespace tarnek
