#include "server/posix/Adoptees.h"

#include <algorithm>
#include <csignal>

#include "platform/posix/calls/Calls.h"
#include "platform/linux/calls/LinuxCalls.h"

namespace tarnek {

void Adoptees::Enable() {
#if TARNEK_HAVE_SUBREAPER
    if (On)
        return;
    // A subreaper that could not list its children would only gather zombies.
    if (!ListChildren(Children).Ok())
        return;
    // Whatever the server had before it started is someone else's.
    LeftAlone = Children;
    if (CallResult const own = ProcessGroupOf(0); own.Ok())
        ForeignGroups.push_back(static_cast<pid_t>(own.Value));
    for (pid_t const pid : Children)
        if (CallResult const group = ProcessGroupOf(pid); group.Ok())
            ForeignGroups.push_back(static_cast<pid_t>(group.Value));
    On = BecomeChildSubreaper().Ok();
#endif
}

// A child not found before: whether it is one that is never signalled.
bool Adoptees::Foreign(pid_t pid) const {
    CallResult const group = ProcessGroupOf(pid);
    // One whose group cannot be told is gone already: nothing to end.
    return !group.Ok() || std::ranges::find(ForeignGroups, static_cast<pid_t>(group.Value)) != ForeignGroups.end();
}

bool Adoptees::Sweep(std::span<pid_t const> programs, std::span<std::uint64_t const> running) {
    if (!On)
        return false;
    bool again = false;
#if TARNEK_HAVE_SUBREAPER
    if (ListChildren(Children).Ok()) {
        for (pid_t const pid : Children) {
            bool const known = std::ranges::find(programs, pid) != programs.end() ||
                               std::ranges::find(LeftAlone, pid) != LeftAlone.end() ||
                               std::ranges::any_of(Known, [pid](Adoptee const& a) { return a.Pid == pid; });
            if (known)
                continue;
            if (Foreign(pid)) {
                LeftAlone.push_back(pid);
                again = true;  // a look soon, to reap it if it ends at once
            } else {
                Known.push_back({pid, {running.begin(), running.end()}, false});
            }
        }
    }
#else
    (void)programs;  // never reached: nothing is adopted without a subreaper
#endif
    std::erase_if(LeftAlone, [](pid_t pid) {
        CallResult const reaped = ReapChildIfEnded(pid);
        return !reaped.Ok() || reaped.Value == 1;
    });
    for (Adoptee& adoptee : Known) {
        std::erase_if(adoptee.WaitsFor, [running](std::uint64_t id) {
            return std::ranges::find(running, id) == running.end();
        });
        if (adoptee.WaitsFor.empty() && !adoptee.Ended) {
            (void)SendSignal(-adoptee.Pid, SIGKILL);  // the group it leads, if any
            (void)SendSignal(adoptee.Pid, SIGKILL);
            adoptee.Ended = true;
        }
        CallResult const reaped = ReapChildIfEnded(adoptee.Pid);
        if (!reaped.Ok() || reaped.Value == 1) {
            adoptee.Pid = -1;  // gone; its own children, if any, are ours now
            again = true;
        } else if (adoptee.Ended) {
            again = true;  // on its way out
        }
    }
    std::erase_if(Known, [](Adoptee const& a) { return a.Pid < 0; });
    return again;
}

}  // namespace tarnek
