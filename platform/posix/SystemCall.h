#pragma once
// Every system call of the platform layer goes through Call: an interrupted
// call is made again (a signal that only paused us must not look like a
// failure), and errno is read here and nowhere else.

#include <cerrno>

namespace tarnek {

struct CallResult {
    long Value;  // what the call returned; -1 on failure
    int Error;   // errno when Value is -1, else 0

    bool Failed() const { return Value == -1; }
};

template <typename Operation>
CallResult Call(Operation operation) {
    for (;;) {
        long const value = static_cast<long>(operation());
        if (value != -1)
            return {value, 0};
        if (errno != EINTR)
            return {value, errno};
    }
}

}  // namespace tarnek
