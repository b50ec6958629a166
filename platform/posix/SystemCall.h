#pragma once
// The outcome of a system call, and the one way every call of ours is made.
// Call makes an interrupted call again (a signal that only paused us must
// not look like a failure); CallOnce does not, for the few calls whose
// interruption is an answer in itself. errno is read in Outcome and nowhere
// else in the project.
//
// Used by the client (no exceptions, no heap, no C++ run-time library), the
// server, the tests and the benchmark helpers alike.

#include <cerrno>

namespace tarnek {

struct CallResult {
    long Value = 0;  // what the call returned: -1 on failure (WriteAll, SendAll: bytes moved)
    int Error = 0;   // the errno it failed with, else 0

    bool Ok() const { return Error == 0; }
    bool Failed() const { return Error != 0; }
};

// What a call that returned `value` came to; a negative value is a failure,
// and errno says why.
inline CallResult Outcome(long value) {
    if (value >= 0)
        return {value, 0};
    return {value, errno};
}

// For calls that report failure by returning an error number instead of
// setting errno (posix_spawn, pthread_*): 0 means success.
inline CallResult FromErrorNumber(int error, long value) {
    if (error != 0)
        return {-1, error};
    return {value, 0};
}

template <typename Operation>
CallResult CallOnce(Operation operation) {
    return Outcome(static_cast<long>(operation()));
}

template <typename Operation>
CallResult Call(Operation operation) {
    for (;;) {
        CallResult const outcome = CallOnce(operation);
        if (outcome.Error != EINTR)
            return outcome;
    }
}

}  // namespace tarnek
