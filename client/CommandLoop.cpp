#include "client/CommandLoop.h"

#include "client/ClientBuffers.h"
#include "client/ClientOptions.h"
#include "client/HelpText.h"
#include "client/Messages.h"
#include "client/OneShotCommands.h"
#include "client/PipeTransaction.h"
#include "client/QuitCommand.h"
#include "client/ReplyOutput.h"
#include "platform/ArgumentText.h"
#include "platform/LineEditor.h"
#include "platform/NamedPipeCall.h"
#include "platform/PipeList.h"
#include "platform/ProcessEnd.h"
#include "platform/StandardStreams.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

constinit TextBuffer PipeName{};
constinit TextBuffer CommandBuffer{};

namespace {

constexpr std::string_view Prompt = "Enter command : ";
constexpr std::string_view BrokenPipeLine = "Broken pipe";
constexpr std::string_view VersionLine = "tarnek " TARNEK_VERSION "\n";

constexpr int ExitSuccess = 0;
constexpr int ExitUsage = 1;
constexpr int ExitConsoleFailure = 1;
constexpr int ExitBadCommandLine = 2;

// A missing name, and a name too long to pass on whole (cutting it would
// name another pipe), both end the run before any exchange.
[[noreturn]] void RefuseCommandLine() {
    WriteText(StandardOutput, UsageLine, 0);
    WriteLineEnd(StandardOutput);
    EndProcess(ExitUsage);
}

[[noreturn]] void RefuseOptions(std::string_view problem, std::string_view const* subject) {
    ReportBadCommandLine(problem, subject);
    EndProcess(ExitBadCommandLine);
}

[[noreturn]] void WriteHelp() {
    WriteHelpText(PipeNamespaceHelp, ServerUserCheckAvailable(),
                  [](std::string_view piece) { WriteLines(StandardOutput, piece); });
    EndProcess(ExitSuccess);
}

// Lays the options' rules on every exchange to come.
void SetExchangeRules(ClientOptions const& options) {
    if (!SetReplyTimeout(options.ReplyTimeoutMilliseconds))
        RefuseOptions("--reply-timeout is not available: this system cannot bound the wait for a reply", nullptr);
    if (options.ServerUser.empty())
        return;
    switch (RequireServerUser(options.ServerUser)) {
    case ServerUserRule::Set: return;
    case ServerUserRule::UnknownUser: RefuseOptions("no such user", &options.ServerUser);
    case ServerUserRule::NotAvailable:
        RefuseOptions("--server-user is not available: this system cannot tell the user a server runs as",
                      nullptr);
    }
}

// The dialogue: prompt, read, exchange, write, until "quit" or the end of
// input.
[[noreturn]] void RunSession(ClientOptions const& options) {
    if (!options.NoEdit)
        OpenLineEditor(options.PipeName, !options.NoHistory);
    ReadTerminalLineEndsAsSent();
    if (options.LineFeedEndsLine)
        EndInputLinesAtLineFeed();

    // A person at a terminal is told why an exchange failed without asking.
    bool const explain = options.Explain || (!options.Quiet && PersonAtTerminal());
    bool anyExchangeFailed = false;
    auto const endCode = [&] { return options.Status && anyExchangeFailed ? ExitExchangeFailed : ExitSuccess; };
    for (;;) {
        WriteText(StandardOutput, Prompt, 0);
        EndWrite(StandardOutput);

        switch (ReadLineText(StandardInput, CommandBuffer, LongestText)) {
        case LineRead::Line: break;
        case LineRead::EndOfInput:
            // The end-of-input key echoes nothing: the line ends here, so
            // that what comes next (a shell's prompt) starts a line of its
            // own. (A 0x1A was echoed with its line end.)
            if (StandardInput.RunDry && EndOfInputKeepsPromptLine())
                WriteLineEnd(StandardOutput);
            EndProcess(endCode());
        case LineRead::ConsoleFailure: EndProcess(ExitConsoleFailure);
        }
        if (EndReadLine(StandardInput) && StandardInputIsTerminal())
            ReportCutLine();

        std::uint32_t const result = PipeTransaction();
        if (result == 0)
            WriteReply(StandardOutput);
        else
            WriteText(StandardOutput, BrokenPipeLine, 0);
        if (result != 0 || !RawReplies())
            WriteLineEnd(StandardOutput);
        else
            EndWrite(StandardOutput);
        if (result != 0) {
            anyExchangeFailed = true;
            if (explain)
                ExplainFailure(result);
        } else {
            NoteSilentClose();
        }

        if (BeginsWithQuit(CommandBuffer.data()))
            EndProcess(endCode());
    }
}

}  // namespace

void CommandLoop() {
    ArgumentPieces const pieces = ArgumentTextPieces();
    ClientOptions const options = ParseClientOptions(pieces);
    switch (options.Action) {
    case ClientAction::Help: WriteHelp();
    case ClientAction::Version:
        WriteLines(StandardOutput, VersionLine);
        EndProcess(ExitSuccess);
    case ClientAction::BadCommandLine:
        RefuseOptions(options.Problem, options.HasSubject ? &options.Subject : nullptr);
    case ClientAction::MissingName: RefuseCommandLine();
    case ClientAction::ListPipes: EndProcess(ListPipes(options.ListAll));
    case ClientAction::Session:
    case ClientAction::OneShot: break;
    }

    SetExchangeRules(options);
    SetRequestEnd(options.RequestEnd);
    SetReplyLimit(options.MaxReply);
    SetReplyOutput(options.Raw, options.Explain);
    std::copy(options.PipeName.begin(), options.PipeName.end(), PipeName.begin());
    PipeName[options.PipeName.size()] = '\0';

    if (options.Action == ClientAction::OneShot)
        RunOneShotCommands(pieces);
    RunSession(options);
}

}  // namespace tarnek
