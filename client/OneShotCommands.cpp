#include "client/OneShotCommands.h"

#include "client/ClientBuffers.h"
#include "client/ClientOptions.h"
#include "client/Messages.h"
#include "client/PipeTransaction.h"
#include "platform/ProcessEnd.h"
#include "platform/StandardStreams.h"

#include <algorithm>

namespace tarnek {

void RunOneShotCommands(ArgumentPieces pieces) {
    ForEachCommandOption(pieces, [](std::string_view command) {
        // The parser has refused every command longer than LongestText.
        std::copy(command.begin(), command.end(), CommandBuffer.begin());
        CommandBuffer[command.size()] = '\0';
        if (std::uint32_t const result = PipeTransaction(); result != 0) {
            ExplainFailedExchange(PipeName.data(), result);
            EndProcess(ExitExchangeFailed);
        }
        WriteText(StandardOutput, ReplyBuffer.data(), 0);
        WriteText(StandardOutput, SystemLineEnd, 0);
        EndWrite(StandardOutput);
    });
    EndProcess(0);
}

}  // namespace tarnek
