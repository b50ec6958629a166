#include "server/posix/StopSignals.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <span>

#include "platform/posix/calls/Calls.h"
#if TARNEK_HAVE_SIGNALFD
#include "server/linux/SignalDescriptor.h"
#else
#include "server/posix/SelfPipe.h"
#endif

namespace tarnek {

namespace {

constexpr std::string_view SetUpAction = "set up";
constexpr std::string_view SetUpSubject = "signal handling";

// Those whose default action is to end the process without a core dump,
// except SIGPIPE (ignored: a write to a vanished peer is an EPIPE) and
// SIGKILL; the real-time ones follow. Some are not named on every system.
constexpr int TerminatingSignals[] = {
    SIGHUP, SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Room for those and every real-time signal.
constexpr std::size_t MostStopSignals = std::size(TerminatingSignals) + 64;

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

    std::array<int, MostStopSignals> handled{};
    std::size_t count = 0;
    auto const handle = [&](int signal) {
        if (!outcome.Ok() || count == handled.size())
            return;
        // The disposition must not stay SIG_IGN: an ignored signal is
        // discarded before a signalfd could see it.
        bool ignored = false;
        outcome = SignalIgnored(signal, ignored);
        if (!outcome.Ok() || (ignored && !AlwaysHandled(signal)))
            return;
        if (ignored)
            outcome = SetSignalDisposition(signal, SIG_DFL);
        handled[count++] = signal;
    };
    for (int const signal : TerminatingSignals)
        handle(signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        handle(signal);
#endif
    if (!outcome.Ok())
        return UnableTo(SetUpAction, SetUpSubject, outcome.Error);
    std::span<int const> const stopping(handled.data(), count);
#if TARNEK_HAVE_SIGNALFD
    CallResult const opened = OpenSignalDescriptor(stopping, signals);
#else
    CallResult const opened = OpenSelfPipe(stopping, signals);
#endif
    if (!opened.Ok())
        return UnableTo(SetUpAction, SetUpSubject, opened.Error);
    return std::nullopt;
}

int TakeStopSignal(int signals) {
#if TARNEK_HAVE_SIGNALFD
    return TakeSignalDescriptorSignal(signals);
#else
    return TakeSelfPipeSignal(signals);
#endif
}

}  // namespace tarnek
