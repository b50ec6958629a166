#include "server/linux/EpollPoller.h"

#include <sys/epoll.h>

#include "platform/linux/calls/LinuxCalls.h"
#include "platform/posix/calls/Calls.h"

namespace tarnek {

namespace {

// As many events as one wait takes from the kernel.
constexpr int EventsPerWait = 64;

// Hang-ups and errors need no bit: epoll reports them even for an interest of 0.
std::uint32_t EpollInterest(std::uint32_t interest) {
    std::uint32_t events = 0;
    if ((interest & Readable) != 0)
        events |= EPOLLIN;
    if ((interest & Writable) != 0)
        events |= EPOLLOUT;
    return events;
}

std::uint32_t FoundEvents(std::uint32_t events) {
    std::uint32_t found = 0;
    if ((events & EPOLLIN) != 0)
        found |= Readable;
    if ((events & EPOLLOUT) != 0)
        found |= Writable;
    if ((events & EPOLLHUP) != 0)
        found |= HungUp;
    if ((events & EPOLLERR) != 0)
        found |= Failed;
    return found;
}

}  // namespace

CallResult EpollPoller::Open() {
    return EpollCreate(Set);
}

CallResult EpollPoller::Add(int fd, std::uint32_t interest, std::uint64_t key) {
    CallResult const added = EpollControl(Set.Get(), EPOLL_CTL_ADD, fd, EpollInterest(interest), key);
    if (added.Error == EEXIST)  // as documented for the interface; epoll forgets closed ones itself
        return Change(fd, interest, key);
    return added;
}

CallResult EpollPoller::Change(int fd, std::uint32_t interest, std::uint64_t key) {
    // Replaces the stored key as well as the events, so the caller passes both each time.
    return EpollControl(Set.Get(), EPOLL_CTL_MOD, fd, EpollInterest(interest), key);
}

void EpollPoller::Remove(int fd) {
    (void)EpollControl(Set.Get(), EPOLL_CTL_DEL, fd, 0, 0);
}

CallResult EpollPoller::Wait(std::span<PollEvent> ready, int milliseconds) {
    epoll_event events[EventsPerWait];
    // Keeps the kernel within both arrays: room for 10 asks for 10, room for 200 asks for 64.
    int const capacity = ready.size() < EventsPerWait ? static_cast<int>(ready.size()) : EventsPerWait;
    CallResult const waited = EpollWait(Set.Get(), events, capacity, milliseconds);
    if (!waited.Ok())
        return waited;
    for (long i = 0; i < waited.Value; ++i)
        ready[static_cast<std::size_t>(i)] = PollEvent{events[i].data.u64, FoundEvents(events[i].events)};
    return waited;
}

}  // namespace tarnek
