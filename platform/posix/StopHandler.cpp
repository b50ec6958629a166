#include "platform/posix/StopHandler.h"

#include "platform/StandardStreams.h"
#include "platform/posix/calls/Calls.h"

#include <csignal>

#include <unistd.h>

namespace tarnek {

namespace {

constinit volatile std::sig_atomic_t StopUnderway = 0;
using Cleanup = void (*)();
constinit Cleanup volatile StopCleanup = nullptr;
constinit Cleanup volatile FilesCleanup = nullptr;
constinit bool EndingSignalsCaught = false;

[[noreturn]] void EndBySignal(int signal) {
    TakeDefaultAction(signal);
    // Not reached: the default action of every signal handled here ends the
    // process. Should it not, the exit code still tells the signal.
    ::_exit(128 + signal);
}

// Uses only calls that are safe in a signal handler: write (through the
// stream), sigaction and raise, and the cleanup's own.
void OnStop(int signal) {
    if (StopUnderway)
        EndBySignal(signal);
    StopUnderway = 1;
    RunStopCleanup();
    if (FlushForSignal(StandardOutput, signal))
        EndBySignal(signal);
    // The signal interrupted a hand-over of the buffer, which raises it again
    // when it is done; the action is the default by then (SA_RESETHAND).
}

// Every other signal whose default action ends the process, once there is
// a cleanup: the cleanup, then that action, so that the parent sees the same
// signal (and core) as without it. SIGQUIT and the faults have handlers of
// their own, SIGKILL none; SIGPIPE and SIGXFSZ are ignored from the start.
void OnEndingSignal(int signal) {
    RunStopCleanup();
    EndBySignal(signal);
}

void CatchEndingSignal(int signal) {
    struct sigaction inherited {};
    if (ChangeSignalAction(signal, nullptr, &inherited).Failed() || inherited.sa_handler != SIG_DFL)
        return;  // ignored as the parent asked, or caught already
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    (void)ChangeSignalAction(signal, &action, nullptr);
}

void CatchEndingSignals() {
    for (int const signal : {SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGTRAP, SIGSYS, SIGXCPU, SIGVTALRM, SIGPROF})
        CatchEndingSignal(signal);
#ifdef SIGPOLL
    CatchEndingSignal(SIGPOLL);  // Linux's SIGIO
#endif
#ifdef SIGPWR
    CatchEndingSignal(SIGPWR);
#endif
#ifdef SIGSTKFLT
    CatchEndingSignal(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        CatchEndingSignal(signal);
#endif
}

}  // namespace

void InstallStopHandler() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    // No SA_RESTART: an interrupted write is made again by the caller's own
    // retry. SA_NODEFER with SA_RESETHAND lets a repeated signal end the
    // process with its default action even while the handler runs.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int const signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (ChangeSignalAction(signal, nullptr, &inherited).Ok() && inherited.sa_handler == SIG_IGN)
            continue;
        (void)ChangeSignalAction(signal, &action, nullptr);
    }
}

void TakeDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

void SetStopCleanup(void (*cleanup)()) {
    StopCleanup = cleanup;
    if (!EndingSignalsCaught)
        CatchEndingSignals();
    EndingSignalsCaught = true;
}

void SetFilesCleanup(void (*cleanup)()) {
    FilesCleanup = cleanup;
    if (!EndingSignalsCaught)
        CatchEndingSignals();
    EndingSignalsCaught = true;
    // Left to its default, SIGQUIT would end the process without the
    // cleanup; where the terminal's handler has it, that one runs it.
    CatchEndingSignal(SIGQUIT);
}

void RunStopCleanup() {
    if (Cleanup const cleanup = StopCleanup; cleanup != nullptr)
        cleanup();
    if (Cleanup const cleanup = FilesCleanup; cleanup != nullptr)
        cleanup();
}

}  // namespace tarnek
