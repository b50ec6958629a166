#include "server/linux/StopSignals.h"

#include <csignal>

#include "platform/posix/Calls.h"
#include "platform/linux/LinuxCalls.h"

namespace tarnek {

namespace {

constexpr std::string_view SetUpAction = "set up";
constexpr std::string_view SetUpSubject = "signal handling";

// Those whose default action is to end the process without a core dump,
// except SIGPIPE (ignored: a write to a vanished peer is an EPIPE) and
// SIGKILL; the real-time ones follow.
constexpr int TerminatingSignals[] = {SIGHUP,  SIGINT,  SIGTERM, SIGALRM, SIGUSR1,   SIGUSR2,
                                      SIGPOLL, SIGPROF, SIGPWR,  SIGSTKFLT, SIGVTALRM};

// Whether `signal` is one of the two we stop on even when started with it ignored.
bool AlwaysHandled(int signal) {
    return signal == SIGINT || signal == SIGTERM;
}

}  // namespace

std::optional<ServerError> OpenStopSignals(UniqueFd& signals) {
    CallResult outcome = SetSignalDisposition(SIGPIPE, SIG_IGN);
    // Ignoring SIGCHLD would have the kernel reap programs behind our back,
    // and their process group's id could then be reused before we end it.
    if (outcome.Ok())
        outcome = SetSignalDisposition(SIGCHLD, SIG_DFL);

    sigset_t handled;
    sigemptyset(&handled);
    auto const handle = [&](int signal) {
        if (!outcome.Ok())
            return;
        // The disposition must be the default one: an ignored signal is
        // discarded before a signalfd could see it.
        bool ignored = false;
        outcome = SignalIgnored(signal, ignored);
        if (!outcome.Ok() || (ignored && !AlwaysHandled(signal)))
            return;
        if (ignored)
            outcome = SetSignalDisposition(signal, SIG_DFL);
        sigaddset(&handled, signal);
    };
    for (int const signal : TerminatingSignals)
        handle(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        handle(signal);
    if (outcome.Ok())
        outcome = BlockSignals(handled);
    if (!outcome.Ok())
        return UnableTo(SetUpAction, SetUpSubject, outcome.Error);
    CallResult const opened = OpenSignalFd(handled, signals);
    if (!opened.Ok())
        return UnableTo(SetUpAction, SetUpSubject, opened.Error);
    return std::nullopt;
}

}  // namespace tarnek
