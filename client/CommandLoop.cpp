#include "client/CommandLoop.h"

#include "client/ClientOptions.h"
#include "client/DialogueText.h"
#include "client/HelpText.h"
#include "client/InputNotices.h"
#include "client/Messages.h"
#include "client/OneShotCommands.h"
#include "client/PipeTransaction.h"
#include "client/QuitCommand.h"
#include "client/ReplyFraming.h"
#include "client/ReplyOutput.h"
#include "client/Session.h"
#include "platform/LineEditor.h"
#include "platform/NamedPipeCall.h"
#include "platform/PipeList.h"
#include "platform/EndProcess.h"
#include "platform/PipePresence.h"
#include "platform/StandardStreams.h"
#include "platform/SystemHelp.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

namespace {

constexpr std::string_view VersionLine = "tarnek " TARNEK_VERSION "\n";

constexpr int ExitSuccess = 0;
// A usage error and a console failure share the code 1, so a calling script cannot tell them apart
// by it.
constexpr int ExitUsage = 1;
constexpr int ExitConsoleFailure = 1;
constexpr int ExitBadCommandLine = 2;

// A missing name, and a name too long to pass on whole (cutting it would
// name another pipe), both end the run before any exchange. Where options
// were given, standard error says what became of the name.
[[noreturn]] void RefuseCommandLine(OutputStream& out, OutputStream& err, ClientOptions const& options) {
    ReportMissingName(err, options);
    WriteText(out, UsageLine, 0);
    WriteLineEnd(out);
    EndProcess(ExitUsage);
}

// A null subject means that the problem text stands alone; the pointer is used only during the
// report.
[[noreturn]] void RefuseOptions(OutputStream& err, std::string_view problem, std::string_view const* subject) {
    ReportBadCommandLine(err, problem, subject);
    EndProcess(ExitBadCommandLine);
}

[[noreturn]] void WriteHelp(OutputStream& out) {
    WriteHelpText(
        PipeNamespaceHelp, ServerUserCheckAvailable(), [&out](std::string_view piece) { WriteLines(out, piece); },
        {SystemHelpHeading, SystemHelpClosing, SystemOptionHelp}, DatagramSocketsAvailable());
    EndProcess(ExitSuccess);
}

// Lays the options' rules on every exchange to come.
void SetExchangeRules(OutputStream& err, ClientOptions const& options, PipeExchange& exchange) {
    if (!SetReplyTimeout(exchange.Rules, options.ReplyTimeoutMilliseconds))
        RefuseOptions(err, "--reply-timeout is not available: this system cannot bound the wait for a reply",
                      nullptr);
    SetRequestEnd(exchange, options.RequestEnd);
    exchange.Reply.SetLimit(options.MaxReply);
    if (options.NoReply && !SetNoReply(exchange.Rules))
        RefuseOptions(err, "--no-reply is not available: this system has no datagram sockets", nullptr);
    if (FrameRefusal const refused = SetReplyFrame(exchange, options); !refused.Problem.empty())
        RefuseOptions(err, refused.Problem, refused.HasSubject ? &refused.Subject : nullptr);
    exchange.KeepsTimedOutReply = options.ReplyTimeoutMilliseconds > 0 &&
                                  (options.Raw || options.MaxReply > 0 || exchange.Rules.Frame != nullptr);
    if (options.ServerUser.empty())
        return;
    switch (RequireServerUser(exchange.Rules, options.ServerUser)) {
    case ServerUserRule::Set: return;
    case ServerUserRule::UnknownUser: RefuseOptions(err, "no such user", &options.ServerUser);
    case ServerUserRule::NotAvailable:
        RefuseOptions(err, "--server-user is not available: this system cannot tell the user a server runs as",
                      nullptr);
    }
}

// The dialogue: prompt, read, exchange, write, until "quit" or the end of
// input.
[[noreturn]] void RunSession(ClientOptions const& options, ClientConsole console, PipeExchange& exchange,
                             TextBuffer& command) {
    InputStream& in = console.Input;
    OutputStream& out = console.Output;
    // A person learns before typing that the commands will fail; a script
    // finds it out from the replies.
    if (!options.Quiet && PersonAtTerminal() && NothingServesYet(options.PipeName))
        ReportNothingServes(console.Error, options.PipeName);
    if (!options.NoEdit)
        OpenLineEditor({in, out, console.Error}, options.PipeName, !options.NoHistory);
    ReadTerminalLineEndsAsSent();
    if (options.LineFeedEndsLine)
        EndInputLinesAtLineFeed();

    // A person at a terminal is told why an exchange failed without asking.
    bool const explain = options.Explain || (!options.Quiet && PersonAtTerminal());
    InputNotices notices{.Quiet = options.Quiet, .Typed = StandardInputIsTerminal()};
    bool anyExchangeFailed = false;
    auto const endCode = [&] { return options.Status && anyExchangeFailed ? ExitExchangeFailed : ExitSuccess; };
    for (;;) {
        WriteText(out, Prompt, 0);
        EndWrite(out);

        switch (ReadLineText(in, command, LongestText)) {
        case LineRead::Line: break;
        case LineRead::EndOfInput:
            // The end-of-input key echoes nothing: the line ends here, so
            // that what comes next (a shell's prompt) starts a line of its
            // own. (A 0x1A was echoed with its line end.)
            if (in.RunDry && EndOfInputKeepsPromptLine())
                WriteLineEnd(out);
            EndProcess(endCode());
        case LineRead::ConsoleFailure: EndProcess(ExitConsoleFailure);
        }
        NoteInputLine(console.Error, notices, EndReadLine(in), command);

        std::uint32_t const result = PipeTransaction(exchange, command);
        if (result == 0) {
            WriteReply(out, exchange, options.Raw);
        } else {
            // What came before the reply timeout goes first, on its own
            // line; so does the rest of a reply whose first pieces were
            // written as they came (one over the limit: what fits).
            bool const streamed = exchange.Reply.Kept() > exchange.Reply.Length();
            if (streamed || (result == PipeResult::Timeout && KeptPartialReply(exchange, result))) {
                WriteReply(out, exchange, options.Raw);
                WriteLineEnd(out);
            }
            WriteText(out, BrokenPipeLine, 0);
            exchange.Reply.Release();
        }
        if (result != 0 || !options.Raw)
            WriteLineEnd(out);
        else
            EndWrite(out);
        if (result != 0) {
            anyExchangeFailed = true;
            if (explain)
                ExplainFailure(console.Error, exchange, result);
        } else {
            (void)NoteSilentClose(console.Error, exchange, explain);
            NoteUnreadRequest(console.Error, exchange, options.Explain);
        }

        if (BeginsWithQuit(command.data()))
            EndProcess(endCode());
    }
}

}  // namespace

void CommandLoop(ArgumentPieces arguments, ClientConsole console, ClientBuffers& buffers) {
    ClientOptions const options = ParseClientOptions(arguments);
    switch (options.Action) {
    case ClientAction::Help: WriteHelp(console.Output);
    case ClientAction::Version:
        WriteLines(console.Output, VersionLine);
        EndProcess(ExitSuccess);
    case ClientAction::BadCommandLine:
        RefuseOptions(console.Error, options.Problem, options.HasSubject ? &options.Subject : nullptr);
    case ClientAction::MissingName: RefuseCommandLine(console.Output, console.Error, options);
    case ClientAction::ListPipes: EndProcess(ListPipes(options.ListAll, StandardOutput));
    case ClientAction::Session:
    case ClientAction::OneShot: break;
    }

    // The parser has refused every name longer than LongestText.
    std::copy(options.PipeName.begin(), options.PipeName.end(), buffers.PipeName.begin());
    buffers.PipeName[options.PipeName.size()] = '\0';
    PipeExchange exchange(buffers, options.PipeName.size());
    SetExchangeRules(console.Error, options, exchange);
    if (options.Raw || options.MaxReply > 0)
        StreamReplies(exchange, console.Output, options.Raw);

    if (options.Session)
        RunSessionDialogue(arguments, options, console, exchange, buffers.CommandBuffer);
    if (options.Action == ClientAction::OneShot)
        RunOneShotCommands(arguments, options, console, exchange, buffers.CommandBuffer);
    RunSession(options, console, exchange, buffers.CommandBuffer);
}

}  // namespace tarnek
