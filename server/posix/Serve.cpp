// Serving on every POSIX system: the stop signals taken from a descriptor
// (StopSignals.h), a listening Unix-domain socket (bound here or passed by
// systemd), and the event loop over both.

#include <optional>
#include <string>

#include "server/ServerPlatform.h"
#include "server/posix/Activation.h"
#include "server/posix/ErrorOutput.h"
#include "server/posix/EventLoop.h"
#include "server/posix/Listener.h"
#include "server/posix/ProgramStage.h"
#include "server/posix/StandardStreams.h"
#include "server/posix/StopSignals.h"

namespace tarnek {

// Everything up to serving: signals, then the listener. Signals are set up
// first so that a SIGTERM arriving the moment the socket file exists is
// still caught and the file removed.
std::optional<ServerError> Serve(ServerOptions const& options) {
    // Before anything else is opened, so that nothing of ours lands on 0, 1 or 2.
    bool const standardStreams = EnsureStandardStreams();
    PrepareErrorOutput();
    if (!standardStreams)
        return ServerError{"unable to open /dev/null"};
    if (!options.Program.empty())
        if (std::optional<ServerError> failure = CheckProgramFound(options.Program.front()))
            return failure;
    UniqueFd signals;
    if (std::optional<ServerError> failure = OpenStopSignals(signals))
        return failure;

    Listener listener;
    if (std::optional<ServerError> failure = OpenListener(options, listener))
        return failure;

    // Ready means able to serve: the loop is made before anyone is told.
    EventLoop loop(options, listener.Socket.Get(), signals.Get(), listener.Passing);
    std::optional<ServerError> failure = loop.Open();
    if (!failure) {
        std::string ready(ServerPrefix);
        ready.append(ReadyText).append(EscapeControlBytes(options.PipeName)).push_back('\n');
        (void)WriteStandardOutput(ready);
        NotifyReady();
        failure = loop.Run();
    }
    RemoveSocketFile(listener);
    // Connections still in its queue, and whatever descriptors they carry,
    // go with it, as does what is still held to be closed elsewhere, when
    // the process ends: a process on its way out waits on no close.
    if (listener.Passing != DescriptorPassing::Refused)
        (void)listener.Socket.Release();
    if (!failure)
        WriteDroppedCount();  // a failure's own line carries it
    return failure;
}

}  // namespace tarnek
