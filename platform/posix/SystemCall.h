#pragma once
// The outcome of a system call, and the one way every call of ours is made.
// Call makes an interrupted call again (a signal that only paused us must
// not look like a failure); CallOnce does not, for the few calls whose
// interruption is an answer in itself. errno is read here (Outcome,
// KeptErrno) and nowhere else in the project; tests/CheckCallLayer.sh holds
// every other source to that.
//
// Each result carries the name of the call that made it, a string literal
// set by the wrapper, so that an error line is built from the result alone.
//
// Used by the client (no exceptions, no heap, no C++ run-time library), the
// server, the tests and the benchmark helpers alike.

#include <cerrno>

namespace tarnek {

struct CallResult {
    long Value = 0;          // what the call returned: -1 on failure (WriteAll, SendAll: bytes moved)
    int Error = 0;           // the errno it failed with, else 0
    char const* Name = "";   // the call ("connect"), as its wrapper names it

    bool Ok() const { return Error == 0; }
    bool Failed() const { return Error != 0; }
};

// What the call `name` that returned `value` came to; a negative value is a
// failure, and errno says why.
inline CallResult Outcome(char const* name, long value) {
    if (value >= 0)
        return {value, 0, name};
    return {value, errno, name};
}

// For calls that report failure by returning an error number instead of
// setting errno (posix_spawn, pthread_*): 0 means success.
inline CallResult FromErrorNumber(char const* name, int error, long value) {
    if (error != 0)
        return {-1, error, name};
    return {value, 0, name};
}

template <typename Operation>
CallResult CallOnce(char const* name, Operation operation) {
    return Outcome(name, static_cast<long>(operation()));
}

template <typename Operation>
CallResult Call(char const* name, Operation operation) {
    for (;;) {
        CallResult const outcome = CallOnce(name, operation);
        if (outcome.Error != EINTR)
            return outcome;
    }
}

// The same without a name, for the tests' own one-off calls; the programs,
// the tests' support code, the benchmark and the fuzzers name every call.
template <typename Operation>
CallResult CallOnce(Operation operation) {
    return CallOnce("", operation);
}

template <typename Operation>
CallResult Call(Operation operation) {
    return Call("", operation);
}

// Keeps errno across a signal handler: the handler's own calls may set it,
// and the code it interrupted must find it as it left it. Async-signal-safe.
class KeptErrno {
public:
    KeptErrno() : Saved(errno) {}
    ~KeptErrno() { errno = Saved; }
    KeptErrno(KeptErrno const&) = delete;
    KeptErrno& operator=(KeptErrno const&) = delete;

private:
    int Saved;
};

// Sets errno for code that answers in the C library's way: a replacement
// of malloc that runs out, an interposed call that refuses.
inline void SetErrno(int error) {
    errno = error;
}

}  // namespace tarnek
