// The named-pipe exchange is Windows' own CallNamedPipeA, which takes the
// same seven arguments in the same order: it waits for a free instance,
// connects, sets message read mode, writes the request as one message, reads
// one reply message and closes. Its error codes are the result codes.

#include "platform/NamedPipeCall.h"

#include "platform/windows/PipeName.h"

#include <windows.h>

namespace tarnek {

std::uint32_t DosCallNPipe(char const* name, void const* request, std::uint32_t requestLength, void* reply,
                           std::uint32_t replyCapacity, std::uint32_t* replyLength, std::uint32_t waitMilliseconds) {
    WindowsPipeName mapped;
    if (!MapPipeName(name, mapped))
        return PipeResult::NameTooLong;
    DWORD received = 0;
    // The request is only read; the API's parameter merely lacks the const.
    if (!CallNamedPipeA(mapped.data(), const_cast<void*>(request), requestLength, reply, replyCapacity, &received,
                        waitMilliseconds)) {
        DWORD const error = GetLastError();
        // A failure must never read as success, whatever the system says.
        return error != 0 ? error : PipeResult::GeneralFailure;
    }
    *replyLength = received;
    return PipeResult::Success;
}

}  // namespace tarnek
