#pragma once
// What the server's loop waits on: a set of descriptors, each watched for
// reading, writing or only for its end, and each named by a key of the
// caller's choosing that comes back with its events. One implementation per
// mechanism: epoll where the system has it (server/linux/EpollPoller.h),
// poll(2) everywhere (PollPoller.h).
//
// The loop holds the implementation of its system by its own type, so that
// its calls are direct; the tests drive both through this interface.

#include <cstdint>
#include <span>

#include "platform/posix/calls/SystemCall.h"

namespace tarnek {

// What a descriptor is watched for, and what it is found ready for. Hang-up
// and error are reported whatever it is watched for, as both mechanisms do.
enum PollEvents : std::uint32_t {
    Readable = 1,
    Writable = 2,
    HungUp = 4,
    Failed = 8,
};

struct PollEvent {
    std::uint64_t Key = 0;
    std::uint32_t Events = 0;
};

class Poller {
public:
    virtual ~Poller() = default;

    // Makes the set; once, before anything else.
    virtual CallResult Open() = 0;
    // Starts watching `fd` for `interest` (0: only for its end) under `key`.
    // A descriptor number the set still holds was closed without Remove:
    // the new descriptor takes its place.
    virtual CallResult Add(int fd, std::uint32_t interest, std::uint64_t key) = 0;
    // Changes what a watched descriptor is watched for, and its key.
    virtual CallResult Change(int fd, std::uint32_t interest, std::uint64_t key) = 0;
    // Stops watching it; one that is not watched is left alone.
    virtual void Remove(int fd) = 0;
    // `fd` is about to be closed. epoll forgets a descriptor once it is
    // closed (none of ours is shared), so this costs nothing there; poll(2)
    // must be told.
    virtual void Closing(int fd) = 0;
    // Waits at most `milliseconds` (-1: without end) for events, and fills
    // `ready` with them: Value is how many. A signal that ends the wait
    // early is no failure: it comes back with none. A descriptor closed
    // while watched is dropped, never reported.
    virtual CallResult Wait(std::span<PollEvent> ready, int milliseconds) = 0;
};

}  // namespace tarnek
