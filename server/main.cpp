// tarnek-server: serves one pipe, answering each request with the request
// itself or with what a program makes of it. See tarnek-server --help.

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "server/linux/EventLoop.h"
#include "server/linux/Listener.h"
#include "server/ServerError.h"
#include "server/ServerOptions.h"
#include "server/linux/StandardStreams.h"
#include "server/linux/SystemCall.h"

namespace tarnek {
namespace {

// Scripts and tests wait for this line instead of guessing when the pipe is
// ready, so its wording never changes: "tarnek-server: listening on NAME".
constexpr std::string_view ReadyText = "listening on ";

constexpr int FailureExitCode = 1;

// Everything up to serving: signals, then the listener. Signals are set up
// first so that a SIGTERM arriving the moment the socket file exists is
// still caught and the file removed.
std::optional<ServerError> Serve(ServerOptions const& options) {
    if (!EnsureStandardStreams())
        return ServerError{"unable to open /dev/null"};
    // A write to a vanished peer must be an EPIPE, not the end of us.
    SysResult outcome = SetSignalDisposition(SIGPIPE, SIG_IGN);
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
    FdResult signals = OpenSignalFd(handled);
    if (!signals.Ok())
        return UnableTo("set up", "signal handling", signals.Error);

    Listener listener;
    if (std::optional<ServerError> failure = OpenListener(options, listener))
        return failure;

    std::string ready(ProgramPrefix);
    ready.append(ReadyText).append(options.PipeName).push_back('\n');
    (void)WriteAll(STDOUT_FILENO, ready);

    EventLoop loop(options, listener.Socket.Get(), signals.Fd.Get());
    std::optional<ServerError> failure = loop.Run();
    RemoveSocketFile(listener);
    return failure;
}

}  // namespace
}  // namespace tarnek

int main(int argc, char** argv) {
    using namespace tarnek;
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
    if (std::optional<ServerError> const failure = Serve(parsed.Options)) {
        Report(*failure);
        return FailureExitCode;
    }
    return 0;
}
