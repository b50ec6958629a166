#pragma once
// Sole owner of one open file descriptor; closes it when dropped. Every
// descriptor the server holds lives in one of these, so that no path (an
// error, a closed connection, a killed child) can leak one.

#include <utility>

namespace tarnek {

void CloseDescriptor(int fd);  // SystemCall.cpp: close(2), never retried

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

}  // namespace tarnek
