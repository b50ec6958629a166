#include "server/posix/SignalChildWatch.h"

#include "platform/posix/calls/Calls.h"

namespace tarnek {

CallResult SignalChildWatch::Open() {
    CallResult outcome = MakePipe(ReadEnd, WriteEnd);
    if (outcome.Ok())
        outcome = SetNonBlocking(ReadEnd.Get());
    // The handler must never block: a full pipe already holds a notice.
    if (outcome.Ok())
        outcome = SetNonBlocking(WriteEnd.Get());
    if (outcome.Ok())
        outcome = NoticeChildrenEnding(WriteEnd.Get());
    if (!outcome.Ok()) {
        ReadEnd.Reset();
        // The handler was not set, so nothing writes here any more.
        WriteEnd.Reset();
    }
    return outcome;
}

void SignalChildWatch::Drain() {
    char notices[64];
    while (Read(ReadEnd.Get(), notices, sizeof notices).Value > 0) {
    }
}

CallResult SignalChildWatch::Ended(pid_t pid, int, bool& succeeded) const {
    return ChildEnded(pid, succeeded);
}

CallResult SignalChildWatch::Reap(pid_t pid, int, bool wait) const {
    if (!wait)
        return ReapChildIfEnded(pid);
    int status = 0;
    CallResult const reaped = ReapChild(pid, status);
    if (!reaped.Ok())
        return reaped;
    return {1, 0};
}

}  // namespace tarnek
