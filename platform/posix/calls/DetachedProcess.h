#pragma once

namespace tarnek {

// Starts a process that nobody has to reap, for work that must not hold up
// the caller (letting go of descriptors whose close may wait). A child,
// with every signal blocked, runs `prepare`, forks the process that runs
// `body`, and ends at once; the caller waits only for that child. So the
// caller is left with no child of its own (an orphan goes to init, or to
// a child subreaper that reaps it with the rest), and no signal handler of
// the caller's runs in either process. `body` should end with _exit; if it
// returns, the process exits 0. Only async-signal-safe calls in `prepare`
// and `body`. True when the process was started.
bool StartDetached(void (*prepare)(void* context), void (*body)(void* context), void* context);

}  // namespace tarnek
