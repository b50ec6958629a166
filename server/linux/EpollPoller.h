#pragma once
// The loop's descriptors watched with epoll(7): the kernel keeps the set, so
// a wait costs in proportion to what is ready, not to what is watched.

#include <cstdint>
#include <span>

#include "platform/posix/calls/UniqueFd.h"
#include "server/posix/Poller.h"

namespace tarnek {

class EpollPoller final : public Poller {
public:
    CallResult Open() override;
    CallResult Add(int fd, std::uint32_t interest, std::uint64_t key) override;
    CallResult Change(int fd, std::uint32_t interest, std::uint64_t key) override;
    void Remove(int fd) override;
    // Closing a descriptor takes it out of the set: none of the loop's is
    // shared with another process (children get only the other ends of
    // their pipes, and every descriptor of ours is close-on-exec).
    void Closing(int) override {}
    CallResult Wait(std::span<PollEvent> ready, int milliseconds) override;

private:
    UniqueFd Set;
};

}  // namespace tarnek
