#include "client/Session.h"

#include "client/DialogueText.h"
#include "client/FileRequests.h"
#include "client/InputNotices.h"
#include "client/Messages.h"
#include "client/QuitCommand.h"
#include "client/ReplyOutput.h"
#include "platform/LineEditor.h"
#include "platform/EndProcess.h"
#include "platform/SessionConnection.h"
#include "platform/StandardStreams.h"

#include <algorithm>
#include <string_view>

namespace tarnek {

namespace {

// How long the server may keep its queue full before the connect gives up,
// as for every exchange.
constexpr std::uint32_t WaitMilliseconds = 1;
constexpr int ExitBadCommandLine = 2;

constexpr std::string_view NoFrameOnPipeProblem =
    "--session over a byte-mode pipe needs --reply-end, --reply-until, --reply-idle or --reply-length, "
    "which tell where each reply ends:";
constexpr std::string_view ClosedText = "the server closed the session";
constexpr std::string_view NoFrameProblem =
    "--session over a stream socket needs --reply-end, --reply-until, --reply-idle or --reply-length, "
    "which tell where each reply ends:";

// One run's session: where it writes, and what it has seen.
struct SessionRun {
    ClientOptions const& Options;
    ClientConsole Console;
    PipeExchange& Exchange;
    bool OneShot;        // -c commands: no prompt, system line ends, the first failure ends the run
    bool Explain;        // a failed exchange is told on standard error
    bool AnyFailed = false;
    bool Closed = false;  // the server has closed the session

    int EndCode() const {
        if (OneShot)
            return AnyFailed ? ExitExchangeFailed : 0;
        return Options.Status && AnyFailed ? ExitExchangeFailed : 0;
    }
};

[[noreturn]] void End(SessionRun& run) {
    CloseSession();
    EndProcess(run.EndCode());
}

// Writes the message held in the exchange's reply as a reply is written,
// with the line end of the run's kind.
void WriteMessage(SessionRun& run) {
    OutputStream& out = run.Console.Output;
    if (run.Exchange.Reply.InFixedBuffer())
        run.Exchange.ReplyBuffer[run.Exchange.Reply.Length()] = '\0';
    WriteReply(out, run.Exchange, run.Options.Raw);
    if (run.Options.Raw)
        EndWrite(out);
    else if (run.OneShot) {
        WriteText(out, SystemLineEnd, 0);
        EndWrite(out);
    } else {
        WriteLineEnd(out);
    }
}

void TellClosed(SessionRun& run) {
    run.Closed = true;
    ReasonPart const reason[]{ReasonPart::Words(ClosedText)};
    ExplainExchange(run.Console.Error, run.Exchange.PipeName, reason, nullptr, run.Exchange.Notes);
}

// Receives the next message: the reply of a request, or one that came
// unasked (`waitMilliseconds` 0: waits without limit).
std::uint32_t Receive(SessionRun& run, std::uint32_t waitMilliseconds) {
    PipeExchange& exchange = run.Exchange;
    std::uint32_t const result = ReceiveSessionMessage(exchange.Reply, waitMilliseconds, exchange.Notes);
    exchange.LastPipeResult = result;
    exchange.ReplyLength = exchange.Reply.Length();
    if (result == PipeResult::BrokenPipe)
        TellClosed(run);
    return result;
}

// Writes every message that has come unasked and waits to be read; false
// once the server has closed the session (told already).
bool WriteWaitingMessages(SessionRun& run) {
    while (!run.Closed && SessionMessageWaiting()) {
        std::uint32_t const result = Receive(run, 0);
        if (result == PipeResult::Success)
            WriteMessage(run);
        else if (result != PipeResult::MoreData)
            run.Closed = true;  // the session cannot go on
        else
            run.Exchange.Reply.Release();
    }
    return !run.Closed;
}

// A failed exchange: in a dialogue "Broken pipe" and, when told to, the
// reason; for -c the reason, and the end of the run.
void Failed(SessionRun& run, std::uint32_t result) {
    run.AnyFailed = true;
    run.Exchange.Reply.Release();
    if (!run.OneShot) {
        WriteText(run.Console.Output, BrokenPipeLine, 0);
        WriteLineEnd(run.Console.Output);
    }
    if (run.Explain && result != PipeResult::BrokenPipe)
        ExplainFailure(run.Console.Error, run.Exchange, result);
    if (run.OneShot)
        End(run);
}

// Sends the command (and the request end) and writes its reply. After a
// reply that did not come in time the session goes on: what comes late is
// written as a message that came unasked.
void ExchangeRequest(SessionRun& run, std::string_view request) {
    PipeExchange& exchange = run.Exchange;
    if (!WriteWaitingMessages(run)) {
        Failed(run, PipeResult::BrokenPipe);  // a command left unsent
        End(run);
    }
    std::uint32_t result = SendSessionRequest(request.data(), static_cast<std::uint32_t>(request.size()));
    if (result == PipeResult::BrokenPipe)
        TellClosed(run);
    else if (result == PipeResult::Success)
        result = Receive(run, run.Options.ReplyTimeoutMilliseconds);
    if (result == PipeResult::Success)
        return WriteMessage(run);
    exchange.LastPipeResult = result;
    Failed(run, result);
    if (result != PipeResult::Timeout && result != PipeResult::MoreData)
        End(run);
}

// The command, and the request end behind it, as the request.
void Exchange(SessionRun& run, TextBuffer const& command) {
    PipeExchange& exchange = run.Exchange;
    std::size_t const length = std::string_view(command.data()).size();
    char* const request = exchange.RequestRoom.data();
    std::copy_n(command.data(), length, request);
    std::copy_n(exchange.RequestEndRoom.data(), exchange.RequestEndLength, request + length);
    ExchangeRequest(run, {request, length + exchange.RequestEndLength});
}

// The run's -f requests; mapped memory behind a static record.
constinit FileRequests Files{};

// At a terminal without the line editor: waits for the typed line, and
// writes what the server sends meanwhile on lines of its own above a
// fresh prompt. (The terminal keeps what was typed so far; Enter sends it.)
void AwaitTypedLine(SessionRun& run) {
    InputStream& in = run.Console.Input;
    if (in.Position < in.Filled)
        return;  // a line is in hand already
    for (;;) {
        switch (AwaitInputOrMessage()) {
        case SessionWake::Input:
        case SessionWake::Failed: return;
        case SessionWake::Message: break;
        }
        WriteLineEnd(run.Console.Output);
        if (!WriteWaitingMessages(run))
            End(run);
        WriteText(run.Console.Output, Prompt, 0);
        EndWrite(run.Console.Output);
    }
}

// The line editor's view of the session: what came while a line is typed
// is written above it; false once the server has closed the session.
bool ShowArrived(void* context) {
    return WriteWaitingMessages(*static_cast<SessionRun*>(context));
}

[[noreturn]] void RunDialogue(SessionRun& run, TextBuffer& command) {
    ClientOptions const& options = run.Options;
    InputStream& in = run.Console.Input;
    OutputStream& out = run.Console.Output;
    bool const typed = StandardInputIsTerminal();
    bool const editing = !options.NoEdit && OpenLineEditorWatching({in, out, run.Console.Error}, options.PipeName,
                                                                   !options.NoHistory, SessionHandle(), ShowArrived, &run);
    ReadTerminalLineEndsAsSent();
    if (options.LineFeedEndsLine)
        EndInputLinesAtLineFeed();
    InputNotices notices{.Quiet = options.Quiet, .Typed = typed};
    for (;;) {
        // At a terminal what came meanwhile is shown before the prompt, and
        // a closed session ends here, where no command waits. A script's
        // messages are written by Exchange, before the next request (one
        // look at the socket per command), and its next line, if there is
        // one, is answered "Broken pipe" there.
        bool const open = typed ? WriteWaitingMessages(run) : !run.Closed;
        if (!open && typed)
            End(run);
        WriteText(out, Prompt, 0);
        EndWrite(out);
        if (open && typed && !editing)
            AwaitTypedLine(run);
        switch (ReadLineText(in, command, LongestText)) {
        case LineRead::Line: break;
        case LineRead::EndOfInput:
            if (in.RunDry && EndOfInputKeepsPromptLine())
                WriteLineEnd(out);
            End(run);
        case LineRead::ConsoleFailure: EndProcess(1);
        }
        NoteInputLine(run.Console.Error, notices, EndReadLine(in), command);
        Exchange(run, command);
        if (BeginsWithQuit(command.data()))
            End(run);
    }
}

}  // namespace

void RunSessionDialogue(ArgumentPieces arguments, ClientOptions const& options, ClientConsole console,
                        PipeExchange& exchange, TextBuffer& command) {
    bool const oneShot = options.Action == ClientAction::OneShot;
    SessionRun run{.Options = options,
                   .Console = console,
                   .Exchange = exchange,
                   .OneShot = oneShot,
                   .Explain = options.Explain || (!options.Quiet && (oneShot || PersonAtTerminal()))};

    // Every file is read before the session opens: one that cannot be read
    // ends the run with nothing sent.
    if (oneShot && options.FileCount > 0)
        Files.Load(arguments, options.MaxRequest != 0 ? options.MaxRequest : DefaultRequestLimit,
                   {exchange.RequestEndRoom.data(), exchange.RequestEndLength}, console.Error);
    SessionTransport transport = SessionTransport::Messages;
    std::uint32_t const opened =
        OpenSession(exchange.PipeName, WaitMilliseconds, exchange.Rules, exchange.Notes, transport);
    if (opened != PipeResult::Success) {
        // No command can go anywhere: every one is left unsent.
        if (!options.Quiet || options.Explain)
            ExplainFailure(console.Error, exchange, opened);
        EndProcess(ExitExchangeFailed);
    }
    if (transport == SessionTransport::Stream) {  // no framing option given
        CloseSession();
        ReportBadCommandLine(console.Error, exchange.Notes.ByteModePipe ? NoFrameOnPipeProblem : NoFrameProblem,
                             &options.PipeName);
        EndProcess(ExitBadCommandLine);
    }
    if (options.Greeting) {
        std::uint32_t const greeted = Receive(run, options.ReplyTimeoutMilliseconds);
        if (greeted != PipeResult::Success) {
            if (greeted != PipeResult::BrokenPipe && (!options.Quiet || options.Explain))
                ExplainFailure(console.Error, exchange, greeted);
            CloseSession();
            EndProcess(ExitExchangeFailed);
        }
        WriteMessage(run);
    }
    if (oneShot) {
        ForEachRequestOption(arguments, [&](OptionWord const& option) {
            if (option.Id == OptionId::RequestFile) {
                ExchangeRequest(run, Files.Next());
                Files.ReleaseLast();
                return;
            }
            // The parser has refused every command longer than LongestText.
            std::copy(option.Value.begin(), option.Value.end(), command.begin());
            command[option.Value.size()] = '\0';
            Exchange(run, command);
        });
        End(run);
    }
    RunDialogue(run, command);
}

}  // namespace tarnek
