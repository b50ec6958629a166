#pragma once
// The line the server writes on standard error for each connection it
// refuses (a user other than its own, without --any-user), so that its
// owner can tell why that user saw the connection close without a reply.
// A flood of refused connections must not fill the log: at most a few
// lines a second are written, and the ones left out are counted in one
// line of their own, written with the next line or when the server stops.

#include <chrono>
#include <string_view>

#include <sys/types.h>

namespace tarnek {

class RefusalReport {
public:
    using Clock = std::chrono::steady_clock;

    // At most this many refusals are written in any one second.
    static constexpr unsigned LinesPerSecond = 10;

    explicit RefusalReport(std::string_view pipeName) : PipeName(pipeName) {}

    // A connection of `user` (process `pid`) was refused at `now`.
    void Refused(uid_t user, pid_t pid, uid_t ownUser, Clock::time_point now);

    // Writes the count of refusals left out, if any.
    void Flush();

private:
    std::string_view PipeName;
    Clock::time_point SecondStarted{};
    unsigned WrittenThisSecond = 0;
    unsigned long LeftOut = 0;
};

}  // namespace tarnek
