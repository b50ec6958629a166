// Start-up of the client on Windows. The program is its own entry point:
// it links no C or C++ run-time library, only kernel32, so everything the
// command loop takes for granted is set up here. Every object with static
// storage is constinit, so there are no constructors for a run-time to run.
// The client's buffers are defined here, once, and handed to the loop.

#include "client/ClientBuffers.h"
#include "client/CommandLoop.h"
#include "platform/StandardStreams.h"
#include "platform/windows/FaultHandler.h"
#include "platform/windows/ProgramName.h"

#include <windows.h>

namespace {

// The argument text as one piece; it points into the process's command line,
// which lives as long as the process.
constinit char const* ArgumentPiece[1] = {nullptr};

constinit tarnek::ClientBuffers Buffers{};

}  // namespace

extern "C" [[noreturn]] void TarnekStart() {
    tarnek::InstallFaultHandler();
    tarnek::OpenStandardStreams();
    ArgumentPiece[0] = tarnek::SkipProgramName(GetCommandLineA());
    tarnek::CommandLoop(ArgumentPiece, {tarnek::StandardInput, tarnek::StandardOutput, tarnek::StandardError},
                        Buffers);
}
