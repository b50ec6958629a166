// Start-up of the client on Linux: everything the command loop takes for
// granted is set up here, then the loop runs until it ends the process. The
// client's buffers are defined here, once, and handed to the loop.

#include "client/ClientBuffers.h"
#include "client/CommandLoop.h"
#include "platform/StandardStreams.h"
#include "platform/posix/FaultHandler.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/StopHandler.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>

namespace {
constinit tarnek::ClientBuffers Buffers{};
}  // namespace

int main(int argc, char** argv) {
    tarnek::OpenClosedStandardDescriptors();
    // A reader that has gone away, or a file that may grow no further, is a
    // failed write that the streams report, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    tarnek::InstallFaultHandler();
    tarnek::OpenStandardStreams();
    tarnek::InstallStopHandler();
    std::atexit(tarnek::CloseStandardStreams);
    tarnek::CommandLoop({argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)},
                        {tarnek::StandardInput, tarnek::StandardOutput, tarnek::StandardError}, Buffers);
}
