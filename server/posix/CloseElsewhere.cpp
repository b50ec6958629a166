#include "server/posix/CloseElsewhere.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#if __has_include(<sys/syscall.h>)
#include <sys/syscall.h>
#endif

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/DetachedProcess.h"

namespace tarnek {

namespace {

using Clock = std::chrono::steady_clock;

// A hand-over is made at once when this many are held: it bounds what the
// held descriptors take of the table between two turns of the loop.
constexpr std::size_t MostHeld = 32;

struct Holding {
    std::vector<int> Held;
    std::vector<int> Kept;  // for a hand-over: Held and the pipe's reading end, in order
    std::optional<Clock::time_point> LastHandOver;
};

Holding& State() {
    static Holding state;
    return state;
}

// Closes every descriptor from `from` to `to`, both included, or to the
// last one the limit allows.
void CloseSpan(int from, int to, long limit) {
    if (from > to)
        return;
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0U) == 0)
        return;
#endif
    for (int fd = from; fd <= to && fd < limit; ++fd)
        CloseDescriptor(fd);
}

// In the child, before it starts the helper: lets go every copy but those
// of `kept` (in order), so that the helper holds nothing else of the
// server's, and a descriptor the server closes later is closed for good
// (and out of its poller's set) at once.
void KeepOnly(std::vector<int> const& kept, long limit) {
    int next = 0;
    for (int const fd : kept) {
        CloseSpan(next, fd - 1, limit);
        next = fd + 1;
    }
    CloseSpan(next, static_cast<int>(~0U >> 1), limit);
}

// What the child that starts the helper needs: the descriptors it keeps,
// the limit of the table, and the pipe's reading end the helper waits on.
struct Preparation {
    std::vector<int> const& Kept;
    long Limit;
    int ReadEnd;
};

// In the helper, a child of a child that ended at once: waits until the
// server has let its own references go (the writing end of the pipe closes
// with them), and exits, which lets the last ones go without waiting on any.
[[noreturn]] void Helper(int readEnd) {
    char byte = 0;
    while (Call("read", [&] { return ::read(readEnd, &byte, 1); }).Value > 0) {
    }
    ::_exit(0);
}

}  // namespace

void CloseElsewhere(UniqueFd fd) {
    if (!fd.IsOpen())
        return;
    Holding& state = State();
    state.Held.push_back(fd.Release());
    if (state.Held.size() >= MostHeld)
        (void)HandOverHeld();
}

void CloseSocketElsewhere(UniqueFd socket) {
    if (socket.IsOpen())
        (void)::shutdown(socket.Get(), SHUT_RDWR);
    CloseElsewhere(std::move(socket));
}

std::size_t HeldForClosing() {
    return State().Held.size();
}

std::optional<Clock::time_point> HandOverDue() {
    Holding const& state = State();
    if (state.Held.empty())
        return std::nullopt;
    if (!state.LastHandOver)
        return Clock::time_point{};
    return *state.LastHandOver + HandOverPause;
}

bool HandOverHeld() {
    Holding& state = State();
    if (state.Held.empty())
        return false;
    state.LastHandOver = Clock::now();
    int ends[2];
    if (MakePipe(ends, O_CLOEXEC).Failed())
        return false;
    state.Kept = state.Held;
    state.Kept.push_back(ends[0]);
    std::ranges::sort(state.Kept);
    Preparation preparation{state.Kept, DescriptorLimit(), ends[0]};
    bool const helped = StartDetached(
        [](void* context) {
            auto const& kept = *static_cast<Preparation const*>(context);
            KeepOnly(kept.Kept, kept.Limit);
        },
        [](void* context) { Helper(static_cast<Preparation const*>(context)->ReadEnd); }, &preparation);
    // With a helper, our references go first, then its own when it sees the
    // pipe close; without one, they stay held for the next try.
    if (helped) {
        for (int const fd : state.Held)
            CloseDescriptor(fd);
        state.Held.clear();
    }
    CloseDescriptor(ends[1]);
    CloseDescriptor(ends[0]);
    return helped;
}

}  // namespace tarnek
