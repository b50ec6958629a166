#include "client/OneShotCommands.h"

#include "client/ReplyOutput.h"
#include "platform/EndProcess.h"
#include "platform/StandardStreams.h"

#include <algorithm>

namespace tarnek {

void RunOneShotCommands(ArgumentPieces pieces, ClientOptions const& options, ClientConsole console,
                        PipeExchange& exchange, TextBuffer& command) {
    ForEachCommandOption(pieces, [&](std::string_view text) {
        // The parser has refused every command longer than LongestText.
        std::copy(text.begin(), text.end(), command.begin());
        command[text.size()] = '\0';
        std::uint32_t const result = PipeTransaction(exchange, command);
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
    });
    EndProcess(0);
}

}  // namespace tarnek
