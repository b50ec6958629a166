#pragma once
// What a program leaves running outside its process group: a descendant
// that made a session (setsid) or a group of its own, which ending the
// program's group does not reach. With --exec the server is a child
// subreaper, so such a process, once its parent has ended, becomes the
// server's child instead of init's, and the server ends it.
//
// Which exchange an adopted process came from cannot be told any more, so
// it is ended once every exchange that was running when it was found has
// ended: with one exchange at a time, at the end of its own. Until it is
// reaped its process id, and the id of the group it leads, cannot be
// reused, so ending it hits no one else.
//
// Only what our programs leave is ended. The children the server already
// had when it started (`daemon & exec tarnek-server ...`), and every child
// later found in the server's own process group or in one of theirs, did
// not come from a program (each program starts a group of its own, and what
// it leaves is in that group or in one it made): they are never signalled,
// only reaped once they end. So are the helpers that close descriptors for
// the server (CloseElsewhere.h), which start in its group.

#include <cstdint>
#include <span>
#include <vector>

#include <sys/types.h>

namespace tarnek {

class Adoptees {
public:
    // Makes the server a child subreaper, where the kernel lists a
    // process's children; otherwise (and in a build without SUBREAPER)
    // nothing is ever adopted. Once only; the children the server has now
    // are never adopted, nor is anything later found in their groups.
    void Enable();
    bool Enabled() const { return On; }

    // Looks at the server's children: every child that is none of
    // `programs` and not left alone (above) is adopted, waiting for the exchanges in `running`, the
    // ids of those whose program has not been ended. Ends each adopted
    // process (and the group it leads) whose exchanges have all ended, and
    // reaps those that have ended. True when another look is due soon: a
    // process was ended or reaped, and what it leaves may come to us next.
    bool Sweep(std::span<pid_t const> programs, std::span<std::uint64_t const> running);

    bool Empty() const { return Known.empty(); }

private:
    bool Foreign(pid_t pid) const;

    struct Adoptee {
        pid_t Pid = -1;
        std::vector<std::uint64_t> WaitsFor;
        bool Ended = false;  // SIGKILL sent
    };

    bool On = false;
    std::vector<Adoptee> Known;
    // Children never signalled, reaped once they end; and the process
    // groups that tell which those are.
    std::vector<pid_t> LeftAlone;
    std::vector<pid_t> ForeignGroups;
    std::vector<pid_t> Children;  // what a sweep found, kept for the next one
};

}  // namespace tarnek
