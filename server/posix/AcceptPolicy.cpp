#include "server/posix/AcceptPolicy.h"

#include <cerrno>

namespace tarnek {

void AcceptPolicy::SetLimits(long ceiling, long atStart, bool programs, std::size_t maxPerUser) {
    Ceiling = ceiling;
    AtStart = atStart;
    long const perConnection = programs ? 1 + ProgramStartDescriptors : 1;
    Shares.SetLimits(maxPerUser, UserShares::TogetherFor(ceiling - atStart, perConnection));
}

void AcceptPolicy::QueueEmpty(int accepted) {
    TroubleReported = false;  // caught up: a new shortage is worth a new line
    UntilEmpty = accepted > 1;
}

void AcceptPolicy::BatchTaken() {
    if (!UntilEmpty && ++SingleAccepts == SingleAcceptsBetweenLooks) {
        SingleAccepts = 0;
        UntilEmpty = true;
    }
}

bool AcceptPolicy::Failed(int error) {
    UntilEmpty = true;  // whatever went wrong, look at the whole queue next time
    // Anything else concerns one connection that the kernel has already
    // dropped; the listener wakes us again if more are waiting.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool AcceptPolicy::ReportShortage() {
    bool const first = !TroubleReported;
    TroubleReported = true;
    return first;
}

bool AcceptPolicy::Resume(Clock::time_point now) {
    if (ResumesAt && now >= *ResumesAt) {
        ResumesAt.reset();
        if (!WaitsForRoom)
            return true;
    }
    if (WaitsForRoom && !ResumesAt && RoomForAnotherProgram()) {
        WaitsForRoom = false;
        return true;
    }
    return false;
}

bool AcceptPolicy::RoomForAnotherProgram() const {
    if (Connections == 0 && EndingPrograms == 0 && Closing == 0)
        return true;
    return Held() + 1 + ProgramStartDescriptors <= Ceiling;
}

}  // namespace tarnek
