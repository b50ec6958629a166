// tarnek-server: serves one pipe, answering each request with the request
// itself or with what a program makes of it. See tarnek-server --help.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "server/Activation.h"
#include "server/ErrorOutput.h"
#include "server/EventLoop.h"
#include "server/Listener.h"
#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "server/StandardStreams.h"
#include "server/StopSignals.h"

namespace tarnek {
namespace {

// Scripts and tests wait for this line instead of guessing when the pipe is
// ready, so its wording never changes: "tarnek-server: listening on NAME".
constexpr std::string_view ReadyText = "listening on ";

constexpr int FailureExitCode = 1;

// Everything up to serving: signals, then the listener. Signals are set up
// first so that a SIGTERM arriving the moment the socket file exists is
// still caught and the file removed.
std::optional<ServerError> Serve(ServerOptions const& options, bool standardStreams) {
    if (!standardStreams)
        return ServerError{"unable to open /dev/null"};
    UniqueFd signals;
    if (std::optional<ServerError> failure = OpenStopSignals(signals))
        return failure;

    Listener listener;
    if (std::optional<ServerError> failure = OpenListener(options, listener))
        return failure;

    std::string ready(ProgramPrefix);
    ready.append(ReadyText).append(EscapeControlBytes(options.PipeName)).push_back('\n');
    (void)WriteAll(STDOUT_FILENO, ready);
    NotifyReady();

    EventLoop loop(options, listener.Socket.Get(), signals.Get());
    std::optional<ServerError> failure = loop.Run();
    RemoveSocketFile(listener);
    return failure;
}

}  // namespace
}  // namespace tarnek

int main(int argc, char** argv) {
    using namespace tarnek;
    // Before anything else is opened, so that nothing of ours lands on 0, 1 or 2.
    bool const standardStreams = EnsureStandardStreams();
    PrepareErrorOutput();
    std::vector<std::string_view> const arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedCommandLine const parsed = ParseServerOptions(arguments);
    switch (parsed.Outcome) {
    case ParseOutcome::Help:
        return WriteAll(STDOUT_FILENO, HelpText) ? 0 : FailureExitCode;
    case ParseOutcome::Usage:
        Report(ServerError{parsed.Error});
        return UsageExitCode;
    case ParseOutcome::Serve:
        break;
    }
    std::optional<ServerError> const failure = Serve(parsed.Options, standardStreams);
    if (failure)
        Report(*failure);
    WriteDroppedCount();
    return failure ? FailureExitCode : 0;
}
