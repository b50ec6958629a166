// Serving on Linux: signals read from a signalfd, a listening Unix-domain
// socket, and the event loop over both.

#include <csignal>
#include <optional>
#include <string>

#include "server/ServerPlatform.h"
#include "server/linux/EventLoop.h"
#include "server/linux/Listener.h"
#include "server/linux/StandardStreams.h"
#include "server/linux/SystemCall.h"

namespace tarnek {

// Everything up to serving: signals, then the listener. Signals are set up
// first so that a SIGTERM arriving the moment the socket file exists is
// still caught and the file removed.
std::optional<ServerError> Serve(ServerOptions const& options) {
    if (!EnsureStandardStreams())
        return ServerError{"unable to open /dev/null"};
    // A write to a vanished peer must be an EPIPE, not the end of us.
    CallResult outcome = SetSignalDisposition(SIGPIPE, SIG_IGN);
    // The handled signals are blocked and read from a signalfd. Their
    // dispositions must be the default ones: a signal that is ignored (as a
    // shell does to SIGINT for a background job, or SIGCHLD by some parents)
    // is discarded before a signalfd could see it.
    sigset_t handled;
    sigemptyset(&handled);
    for (int const signal : {SIGCHLD, SIGINT, SIGTERM}) {
        sigaddset(&handled, signal);
        if (outcome.Ok())
            outcome = SetSignalDisposition(signal, SIG_DFL);
    }
    if (outcome.Ok())
        outcome = BlockSignals(handled);
    if (!outcome.Ok())
        return UnableTo("set up", "signal handling", outcome.Error);
    UniqueFd signals;
    outcome = OpenSignalFd(handled, signals);
    if (!outcome.Ok())
        return UnableTo("set up", "signal handling", outcome.Error);

    Listener listener;
    if (std::optional<ServerError> failure = OpenListener(options, listener))
        return failure;

    std::string ready(ProgramPrefix);
    ready.append(ReadyText).append(options.PipeName).push_back('\n');
    (void)WriteStandardOutput(ready);

    EventLoop loop(options, listener.Socket.Get(), signals.Get());
    std::optional<ServerError> failure = loop.Run();
    RemoveSocketFile(listener);
    return failure;
}

}  // namespace tarnek
