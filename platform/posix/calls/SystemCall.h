#pragma once
// The outcome of a system call, and the one way every call of ours is made.
// Call makes an interrupted call again (a signal that only paused us must
// not look like a failure); CallOnce does not, for the few calls whose
// interruption is an answer in itself. errno is read here (Outcome,
// KeptErrno) and nowhere else in the project; tests/CheckCallLayer.py holds
// every other source to that.
//
// Each result carries the name of the call that made it, set by the
// wrapper, so that an error line is built from the result alone.
//
// Used by the client (no exceptions, no heap, no C++ run-time library), the
// server, the tests and the benchmark helpers alike.

#include <cerrno>

namespace tarnek {

// The system calls that the layer makes, by name. A result carries the
// place of its call's name here rather than the name itself, so that it
// still fits in two registers and costs a call nothing more than its errno.
inline constexpr char const* CallNames[] = {
    "",           "accept4",   "bind",       "chdir",      "close",     "connect",   "dup2",
    "epoll_create1", "epoll_ctl", "epoll_wait", "execve",  "faccessat", "fchdir",    "fchmod",
    "fcntl",      "fdopendir", "flock",     "fork",       "forkpty",    "fstat",     "fstatat",   "getpgid",   "getsockopt",
    "kill",       "listen",    "lstat",    "mkdir",      "mkdtemp",    "mkostemp",  "mmap",      "open",
    "openat",     "openpty",   "pidfd_open", "pipe",  "pipe2",      "poll",      "posix_spawnp", "prctl",
    "read",       "recv",      "recvmsg",    "send",       "sendmsg",   "sendto",    "setrlimit",
    "setsockopt", "shutdown",  "sigaction",  "signalfd",   "sigprocmask", "socket",  "stat",
    "tcgetattr",  "tcsetattr", "unlink",     "unlinkat",   "wait4",     "waitid",    "waitpid",
    "write",
};

// A call's name, given as a string literal (Call("read", ...)) and checked
// against CallNames when the program is compiled: a name missing there does
// not compile.
class CallName {
public:
    constexpr CallName() = default;
    consteval CallName(char const* name) : Index(Find(name)) {}  // NOLINT: a literal converts implicitly

    char const* Text() const { return CallNames[Index]; }

private:
    static consteval bool Same(char const* a, char const* b) {
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        return *a == *b;
    }
    static consteval unsigned short Find(char const* name) {
        for (unsigned short i = 0; i < sizeof CallNames / sizeof CallNames[0]; ++i)
            if (Same(CallNames[i], name))
                return i;
        return NotACall();  // not a constant: the name is missing from CallNames
    }
    static unsigned short NotACall() { return 0; }

    unsigned short Index = 0;
};

struct CallResult {
    long Value = 0;      // what the call returned: -1 on failure (WriteAll, SendAll: bytes moved)
    int Error = 0;       // the errno it failed with, else 0
    CallName Which = {};  // the call, as its wrapper names it

    bool Ok() const { return Error == 0; }
    bool Failed() const { return Error != 0; }
    char const* Name() const { return Which.Text(); }  // "connect"
};

// What the call `name` that returned `value` came to; a negative value is a
// failure, and errno says why.
inline CallResult Outcome(CallName name, long value) {
    if (value >= 0)
        return {value, 0, name};
    return {value, errno, name};
}

// For calls that report failure by returning an error number instead of
// setting errno (posix_spawn, pthread_*): 0 means success.
inline CallResult FromErrorNumber(CallName name, int error, long value) {
    if (error != 0)
        return {-1, error, name};
    return {value, 0, name};
}

template <typename Operation>
CallResult CallOnce(CallName name, Operation operation) {
    return Outcome(name, static_cast<long>(operation()));
}

template <typename Operation>
CallResult Call(CallName name, Operation operation) {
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
    return CallOnce(CallName(), operation);
}

template <typename Operation>
CallResult Call(Operation operation) {
    return Call(CallName(), operation);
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
