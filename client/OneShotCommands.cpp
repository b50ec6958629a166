#include "client/OneShotCommands.h"

#include "client/ClientBuffers.h"
#include "client/ClientOptions.h"
#include "client/Messages.h"
#include "client/PipeTransaction.h"
#include "client/ReplyOutput.h"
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
            ExplainFailure(result);
            EndProcess(ExitExchangeFailed);
        }
        WriteReply(StandardOutput);
        if (!RawReplies())
            WriteText(StandardOutput, SystemLineEnd, 0);
        EndWrite(StandardOutput);
        NoteSilentClose();
    });
    EndProcess(0);
}

}  // namespace tarnek
