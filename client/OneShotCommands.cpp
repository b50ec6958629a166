#include "client/OneShotCommands.h"

#include "client/FileRequests.h"
#include "client/ReplyOutput.h"
#include "platform/EndProcess.h"
#include "platform/StandardStreams.h"

#include <algorithm>

namespace tarnek {

namespace {

// Writes the reply of the exchange that ended with `result`, or ends the
// run with exit code 3 when it failed, after saying why.
void FinishExchange(ClientOptions const& options, ClientConsole console, PipeExchange& exchange,
                    std::uint32_t result) {
    // A reply over --max-reply is written as far as it came, as head -c
    // would: an endless one is cut at the limit, not thrown away.
    bool const partial = KeptPartialReply(exchange, result);
    // What came before the reply timeout is written before its reason.
    if (partial && result == PipeResult::Timeout) {
        WriteReply(console.Output, exchange, options.Raw);
        if (!options.Raw)
            WriteText(console.Output, SystemLineEnd, 0);
        EndWrite(console.Output);
        if (!options.Quiet || options.Explain)
            ExplainFailure(console.Error, exchange, result);
        EndProcess(ExitExchangeFailed);
    }
    if (result != 0) {
        if (!options.Quiet || options.Explain)
            ExplainFailure(console.Error, exchange, result);
        if (!partial)
            EndProcess(ExitExchangeFailed);
    }
    WriteReply(console.Output, exchange, options.Raw);
    if (!options.Raw)
        WriteText(console.Output, SystemLineEnd, 0);
    EndWrite(console.Output);
    if (partial)
        EndProcess(ExitExchangeFailed);
    // A service that closed without one byte did not answer: its empty
    // reply stays written, and the run ends as after a failed exchange.
    if (NoteSilentClose(console.Error, exchange, options.Explain || !options.Quiet))
        EndProcess(ExitExchangeFailed);
    NoteUnreadRequest(console.Error, exchange, options.Explain);
}

// The run's file requests; mapped memory behind a static record.
constinit FileRequests Files{};

}  // namespace

void RunOneShotCommands(ArgumentPieces pieces, ClientOptions const& options, ClientConsole console,
                        PipeExchange& exchange, TextBuffer& command) {
    if (options.FileCount > 0)
        Files.Load(pieces, options.MaxRequest != 0 ? options.MaxRequest : DefaultRequestLimit,
                   {exchange.RequestEndRoom.data(), exchange.RequestEndLength}, console.Error);
    ForEachRequestOption(pieces, [&](OptionWord const& option) {
        if (option.Id == OptionId::RequestFile) {
            std::uint32_t const result = SendRequest(exchange, Files.Next());
            Files.ReleaseLast();
            FinishExchange(options, console, exchange, result);
            return;
        }
        // The parser has refused every command longer than LongestText.
        std::copy(option.Value.begin(), option.Value.end(), command.begin());
        command[option.Value.size()] = '\0';
        FinishExchange(options, console, exchange, PipeTransaction(exchange, command));
    });
    EndProcess(0);
}

}  // namespace tarnek
