#include "server/posix/StandardStreams.h"

#include <unistd.h>

#include "platform/posix/calls/Transfer.h"
#include "server/ServerPlatform.h"
#include "server/posix/ErrorOutput.h"
#include "platform/posix/calls/Calls.h"

namespace tarnek {

bool EnsureStandardStreams() {
    for (;;) {
        UniqueFd opened;
        if (!OpenNullDevice(opened).Ok())
            return false;
        if (opened.Get() > STDERR_FILENO)
            return true;  // 0, 1 and 2 are all taken; this one closes again
        (void)opened.Release();  // now fills a missing standard stream
    }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

bool WriteStandardOutput(std::string_view text) {
    return WriteAll(STDOUT_FILENO, text).Ok();
}

bool WriteStandardError(std::string_view text) {
    return WriteErrorLine(text);
}

}  // namespace tarnek
