// Serving on Windows: a message-mode named pipe whose instances each have a
// thread of their own (PipeInstances.h), and --exec programs in job objects
// (ProgramRun.h).

#include "server/ServerPlatform.h"

#include <string>

#include <windows.h>

#include "platform/windows/CommandLineWords.h"
#include "platform/windows/ProgramName.h"
#include "platform/windows/calls/Transfer.h"
#include "server/windows/PipeInstances.h"

namespace tarnek {

namespace {

// The text with every line ending in CR LF, as the client ends its lines.
std::string WithWindowsLineEnds(std::string_view text) {
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            converted.push_back('\r');
        converted.push_back(text[i]);
    }
    return converted;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
    std::string_view const text = SkipProgramName(GetCommandLineA());
    std::string room(text.size() + 1, '\0');
    std::vector<char const*> words((text.size() + 1) / 2 + 1);
    words.resize(SplitCommandLine(text, room, words));
    return {words.begin(), words.end()};
}

bool WriteStandardOutput(std::string_view text) {
    return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), WithWindowsLineEnds(text)) == ERROR_SUCCESS;
}

// Lines come from several instances' threads; each goes out in one write
// (Report hands over a whole line), so lines never interleave.
bool WriteStandardError(std::string_view text) {
    return WriteAll(GetStdHandle(STD_ERROR_HANDLE), WithWindowsLineEnds(text)) == ERROR_SUCCESS;
}

// There is no signal to stop on: Ctrl+C, Ctrl+Break and the end of the
// console end the process by the system's default handling, and every
// program still running goes with it, since the process held the last
// handle of each program's job.
std::optional<ServerError> Serve(ServerOptions const& options) {
    // A program that crashes must not wait for someone to close a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::vector<UniqueHandle> instances;
    if (std::optional<ServerError> failure = OpenPipeInstances(options, instances))
        return failure;
    std::string ready(ServerPrefix);
    ready.append(ReadyText).append(EscapeControlBytes(options.PipeName)).push_back('\n');
    (void)WriteStandardOutput(ready);
    return ServePipeInstances(options, std::move(instances));
}

}  // namespace tarnek
