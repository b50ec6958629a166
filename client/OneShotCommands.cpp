#include "client/OneShotCommands.h"

#include "client/ReplyOutput.h"
#include "platform/ProcessEnd.h"
#include "platform/StandardStreams.h"

#include <algorithm>

namespace tarnek {

void RunOneShotCommands(ArgumentPieces pieces, ClientOptions const& options, ClientConsole console,
                        PipeExchange& exchange, TextBuffer& command) {
    ForEachCommandOption(pieces, [&](std::string_view text) {
        // The parser has refused every command longer than LongestText.
        std::copy(text.begin(), text.end(), command.begin());
        command[text.size()] = '\0';
        if (std::uint32_t const result = PipeTransaction(exchange, command); result != 0) {
            ExplainFailure(console.Error, exchange, result);
            EndProcess(ExitExchangeFailed);
        }
        WriteReply(console.Output, exchange, options.Raw);
        if (!options.Raw)
            WriteText(console.Output, SystemLineEnd, 0);
        EndWrite(console.Output);
        // A service that closed without one byte did not answer: its empty
        // reply stays written, and the run ends as after a failed exchange.
        if (NoteSilentClose(console.Error, exchange, options.Explain || !options.Quiet))
            EndProcess(ExitExchangeFailed);
    });
    EndProcess(0);
}

}  // namespace tarnek
