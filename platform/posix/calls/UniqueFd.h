#pragma once
// Sole owner of one open file descriptor; closes it when dropped. Every
// descriptor we hold for longer than one call lives in one of these, so that
// no path (an error, a closed connection, a killed child) can leak one.

#include "platform/posix/calls/SystemCall.h"

#include <utility>

namespace tarnek {

// close(2), never retried: on Linux the descriptor is gone even when close
// reports EINTR, and a retry could close a descriptor opened meanwhile.
void CloseDescriptor(int fd);

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : Fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.Fd, -1));
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return Fd; }
    bool IsOpen() const { return Fd >= 0; }
    // Gives up ownership without closing.
    int Release() { return std::exchange(Fd, -1); }
    void Reset(int fd = -1) {
        if (Fd >= 0)
            CloseDescriptor(Fd);
        Fd = fd;
    }

private:
    int Fd = -1;
};

// Takes ownership of what a call that opens a descriptor returned: `owner`
// holds the new descriptor when the call succeeded and is untouched when it
// failed.
inline CallResult Adopt(CallResult opened, UniqueFd& owner) {
    if (opened.Ok())
        owner.Reset(static_cast<int>(opened.Value));
    return opened;
}

}  // namespace tarnek
