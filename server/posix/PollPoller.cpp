#include "server/posix/PollPoller.h"

#include "platform/posix/calls/Calls.h"

namespace tarnek {

namespace {

short PollInterest(std::uint32_t interest) {
    short events = 0;
    if ((interest & Readable) != 0)
        events |= POLLIN;
    if ((interest & Writable) != 0)
        events |= POLLOUT;
    return events;
}

std::uint32_t FoundEvents(short revents) {
    std::uint32_t events = 0;
    if ((revents & POLLIN) != 0)
        events |= Readable;
    if ((revents & POLLOUT) != 0)
        events |= Writable;
    if ((revents & POLLHUP) != 0)
        events |= HungUp;
    if ((revents & POLLERR) != 0)
        events |= Failed;
    return events;
}

}  // namespace

CallResult PollPoller::Open() {
    return {0, 0};
}

CallResult PollPoller::Add(int fd, std::uint32_t interest, std::uint64_t key) {
    if (fd < 0)
        return {-1, EBADF};
    auto const number = static_cast<std::size_t>(fd);
    // Indexed by descriptor number: adding descriptor 9 first makes the table ten long, with 0 in
    // the other places.
    if (number >= Places.size())
        Places.resize(number + 1, 0);
    if (Places[number] != 0)
        return Change(fd, interest, key);  // a closed descriptor's number, taken again
    Entries.push_back(pollfd{fd, PollInterest(interest), 0});
    Keys.push_back(key);
    Places[number] = static_cast<std::uint32_t>(Entries.size());
    return {0, 0};
}

CallResult PollPoller::Change(int fd, std::uint32_t interest, std::uint64_t key) {
    auto const number = static_cast<std::size_t>(fd);
    if (fd < 0 || number >= Places.size() || Places[number] == 0)
        return {-1, ENOENT};  // as epoll says of a descriptor it does not watch
    std::size_t const place = Places[number] - 1;
    Entries[place].events = PollInterest(interest);
    Keys[place] = key;
    return {0, 0};
}

void PollPoller::Remove(int fd) {
    auto const number = static_cast<std::size_t>(fd);
    if (fd < 0 || number >= Places.size() || Places[number] == 0)
        return;
    std::size_t const place = Places[number] - 1;
    Places[number] = 0;
    std::size_t const last = Entries.size() - 1;
    // With descriptors 5, 7 and 9 held in that order, removing 5 moves 9 to position 0 and sets
    // Places[9] to 1.
    if (place != last) {
        Entries[place] = Entries[last];
        Keys[place] = Keys[last];
        Places[static_cast<std::size_t>(Entries[place].fd)] = static_cast<std::uint32_t>(place + 1);
    }
    Entries.pop_back();
    Keys.pop_back();
}

CallResult PollPoller::Wait(std::span<PollEvent> ready, int milliseconds) {
    CallResult const waited = PollDescriptors(Entries.data(), Entries.size(), milliseconds);
    if (!waited.Ok() || waited.Value == 0)
        return waited;
    std::size_t found = 0;
    std::size_t const count = Entries.size();
    // Removals, or a last report from the final entry, can leave NextFirst past the end.
    std::size_t const first = NextFirst < count ? NextFirst : 0;
    // Descriptors closed while watched (POLLNVAL) are dropped after the
    // scan, so that removing them moves no entry under it.
    std::size_t closed = 0;
    // With four entries ready and room for two, one wait reports positions 0 and 1, the next 2 and
    // 3.
    for (std::size_t step = 0; step < count && found < ready.size(); ++step) {
        std::size_t const place = (first + step) % count;
        pollfd& entry = Entries[place];
        if (entry.revents == 0)
            continue;
        if ((entry.revents & POLLNVAL) != 0) {
            // PollInterest yields no such value, so the mark cannot be mistaken for an interest.
            entry.events = -1;  // marks it for the sweep below
            ++closed;
            continue;
        }
        ready[found++] = PollEvent{Keys[place], FoundEvents(entry.revents)};
        NextFirst = place + 1;
    }
    // Going downwards, the entry Remove moves into the gap has been looked at already, so none is
    // skipped.
    for (std::size_t place = Entries.size(); closed != 0 && place-- > 0;) {
        if (Entries[place].events == -1) {
            Remove(Entries[place].fd);
            --closed;
        }
    }
    return {static_cast<long>(found), 0};
}

}  // namespace tarnek
