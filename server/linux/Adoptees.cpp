#include "server/linux/Adoptees.h"

#include <algorithm>
#include <csignal>

#include "platform/posix/Calls.h"
#include "platform/linux/LinuxCalls.h"

namespace tarnek {

void Adoptees::Enable() {
#if TARNEK_HAVE_SUBREAPER
    if (On)
        return;
    // A subreaper that could not list its children would only gather zombies.
    On = ListChildren(Children).Ok() && BecomeChildSubreaper().Ok();
#endif
}

bool Adoptees::Sweep(std::span<pid_t const> programs, std::span<std::uint64_t const> running) {
    if (!On)
        return false;
#if TARNEK_HAVE_SUBREAPER
    if (ListChildren(Children).Ok()) {
        for (pid_t const pid : Children) {
            bool const known = std::ranges::find(programs, pid) != programs.end() ||
                               std::ranges::any_of(Known, [pid](Adoptee const& a) { return a.Pid == pid; });
            if (!known)
                Known.push_back({pid, {running.begin(), running.end()}, false});
        }
    }
#else
    (void)programs;  // never reached: nothing is adopted without a subreaper
#endif
    bool again = false;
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
