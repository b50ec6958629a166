#pragma once
// The loop's descriptors watched with poll(2), which every POSIX system has:
// the set is an array handed to the kernel whole on every wait, so a wait
// costs in proportion to what is watched. Used where there is no epoll, and
// tested everywhere.

#include <cstdint>
#include <span>
#include <vector>

#include <poll.h>

#include "server/posix/Poller.h"

namespace tarnek {

class PollPoller final : public Poller {
public:
    CallResult Open() override;
    CallResult Add(int fd, std::uint32_t interest, std::uint64_t key) override;
    CallResult Change(int fd, std::uint32_t interest, std::uint64_t key) override;
    void Remove(int fd) override;
    void Closing(int fd) override { Remove(fd); }
    CallResult Wait(std::span<PollEvent> ready, int milliseconds) override;

    std::size_t Watched() const { return Entries.size(); }

private:
    // Entries[i] is watched under Keys[i]; Places[fd] is i + 1, or 0 for a
    // descriptor not watched. Removing moves the last entry into the gap.
    std::vector<pollfd> Entries;
    std::vector<std::uint64_t> Keys;
    std::vector<std::uint32_t> Places;
    // Where the next wait starts to report, so that with more descriptors
    // ready than one wait reports, each gets its turn.
    std::size_t NextFirst = 0;
};

}  // namespace tarnek
