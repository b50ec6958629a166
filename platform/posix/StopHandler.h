#pragma once

namespace tarnek {

// Makes SIGINT, SIGTERM and SIGHUP end the process the way their default
// action does, so that the parent still sees which signal it was, but only
// after what is buffered for standard output has been handed to the system.
// A second such signal ends the process at once. A signal the parent left
// ignored stays ignored. Runs on the fault handler's stack, so it is
// installed after InstallFaultHandler.
void InstallStopHandler();

// From now on `cleanup` runs first when such a signal ends the process (the
// terminal is put back with it), and so it does for every other signal
// whose default action ends the process (SIGABRT, SIGALRM, SIGUSR1, the
// real-time signals ...): those are caught from now on, unless the parent
// left them ignored, and each then ends the process by its default action
// after the cleanup, as it would have without it. SIGQUIT and the faults
// keep handlers of their own, which run the cleanup too. It must be safe in
// a signal handler.
void SetStopCleanup(void (*cleanup)());

// As SetStopCleanup, for a second cleanup that takes away files the run
// made for itself (a datagram exchange's reply address); SIGQUIT, when it
// still has its default action, is caught for it too. Both run, the
// terminal's first. nullptr takes it away again.
void SetFilesCleanup(void (*cleanup)());

// Runs the cleanups set, if any. Safe in a signal handler.
void RunStopCleanup();

// For a handler of `signal` (SIGTSTP, SIGQUIT) that has put the terminal
// back: takes the signal's default action now (a stop, or the end with a
// core), and returns once the process is continued, with the default action
// still set. Safe in a signal handler.
void TakeDefaultAction(int signal);

}  // namespace tarnek
