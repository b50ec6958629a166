#include "client/CommandLoop.h"

#include "client/ClientBuffers.h"
#include "client/PipeTransaction.h"
#include "client/QuitCommand.h"
#include "platform/ArgumentText.h"
#include "platform/PipeList.h"
#include "platform/ProcessEnd.h"
#include "platform/StandardStreams.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

constinit TextBuffer PipeName{};
constinit TextBuffer CommandBuffer{};

namespace {

constexpr std::string_view UsageLine = "Use TARNEK <pipe_name>";
constexpr std::string_view Prompt = "Enter command : ";
constexpr std::string_view BrokenPipeLine = "Broken pipe";

constexpr int ExitAfterQuit = 0;
constexpr int ExitUsage = 1;
constexpr int ExitEndOfInput = 0;
constexpr int ExitConsoleFailure = 1;

// A missing name, and a name too long to pass on whole (cutting it would
// name another pipe), both end the run before any exchange.
[[noreturn]] void RefuseCommandLine() {
    WriteText(StandardOutput, UsageLine, 0);
    WriteLineEnd(StandardOutput);
    EndProcess(ExitUsage);
}

// `--list`, or `--list --all` in either order: the list of pipes instead of
// a session.
void ListPipesIfAsked() {
    constexpr std::string_view ListOption = "--list";
    constexpr std::string_view AllOption = "--all";
    std::string_view const first = ArgumentWord(1);
    std::string_view const second = ArgumentWord(2);
    if (first == ListOption || (first == AllOption && second == ListOption))
        EndProcess(ListPipes(first == AllOption || second == AllOption));
}

}  // namespace

void CommandLoop() {
    ListPipesIfAsked();
    std::string_view const name = ArgumentWord(1);
    if (ArgumentCount() < 1 || name.size() > LongestText)
        RefuseCommandLine();
    std::copy(name.begin(), name.end(), PipeName.begin());
    PipeName[name.size()] = '\0';

    for (;;) {
        WriteText(StandardOutput, Prompt, 0);
        EndWrite(StandardOutput);

        switch (ReadLineText(StandardInput, CommandBuffer, LongestText)) {
        case LineRead::Line: break;
        case LineRead::EndOfInput: EndProcess(ExitEndOfInput);
        case LineRead::ConsoleFailure: EndProcess(ExitConsoleFailure);
        }
        EndReadLine(StandardInput);

        if (PipeTransaction() == 0)
            WriteText(StandardOutput, ReplyBuffer.data(), 0);
        else
            WriteText(StandardOutput, BrokenPipeLine, 0);
        WriteLineEnd(StandardOutput);

        if (BeginsWithQuit(CommandBuffer.data()))
            EndProcess(ExitAfterQuit);
    }
}

}  // namespace tarnek
