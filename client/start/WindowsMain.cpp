// Start-up of the client on Windows. The program is its own entry point:
// it links no C or C++ run-time library, only kernel32, so everything the
// command loop takes for granted is set up here. Every object with static
// storage is constinit, so there are no constructors for a run-time to run.
// The client's buffers are defined here, once, and handed to the loop.

#include "client/ClientBuffers.h"
#include "client/CommandLoop.h"
#include "platform/StandardStreams.h"
#include "platform/windows/CommandLineWords.h"
#include "platform/windows/FaultHandler.h"
#include "platform/windows/ProgramName.h"

#include <windows.h>

namespace {

// The words of the command line, split once at the start. Windows keeps a
// command line within 32767 characters; the room holds any of them and the
// largest number of words one can hold. Untouched pages cost nothing.
constexpr std::size_t LongestCommandLine = 32767;
constinit char WordRoom[LongestCommandLine + 1]{};
constinit char const* Words[(LongestCommandLine + 1) / 2 + 1]{};

constinit tarnek::ClientBuffers Buffers{};

}  // namespace

extern "C" [[noreturn]] void TarnekStart() {
    tarnek::InstallFaultHandler();
    tarnek::OpenStandardStreams();
    tarnek::ArgumentPieces const arguments =
        tarnek::ClientArguments(tarnek::SkipProgramName(GetCommandLineA()), WordRoom, Words);
    tarnek::CommandLoop(arguments, {tarnek::StandardInput, tarnek::StandardOutput, tarnek::StandardError},
                        Buffers);
}
