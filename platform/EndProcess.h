#pragma once
// The one way out of the client: standard output is flushed first.

namespace tarnek {

// The exit code that tells that some exchange failed and nothing else did.
inline constexpr int ExitExchangeFailed = 3;

// Closes the standard streams, then ends the process. An exit code of 0 (or
// ExitExchangeFailed) turns into 1 when a console read or write has failed,
// so that lost output is never reported as success, nor as a mere failed
// exchange.
[[noreturn]] void EndProcess(int exitCode);

// Ends the process with the exit code at once; each system's own way
// (platform/<os>/ExitProcessNow.cpp). Only EndProcess calls it.
[[noreturn]] void ExitProcessNow(int exitCode);

}  // namespace tarnek
