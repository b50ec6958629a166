#pragma once
// The line the server writes on standard error for each connection it
// refuses (a user other than its own, without --any-user), so that its
// owner can tell why that user saw the connection close without a reply.
// A flood of refused connections must not fill the log: at most a few
// lines a second are written, and the ones left out are counted in one
// line of their own, written with the next line or when the server stops.
// Exchanges that fail on the server's side (its program) are told the
// same way.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tarnek {

// Lines of one kind on standard error, at most LinesPerSecond in any one
// second; the ones left out are counted in one line, written with the next
// line that may be written or by Flush.
class RateLimitedLines {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr unsigned LinesPerSecond = 10;

    // `leftOut` names what was left out: "refused connections".
    explicit RateLimitedLines(std::string_view leftOut) : LeftOutWhat(leftOut) {}

    // Writes `text` as one line at `now`, or counts it as left out.
    void Write(std::string const& text, Clock::time_point now);

    // Writes the count of lines left out, if any.
    void Flush();

private:
    std::string_view LeftOutWhat;
    Clock::time_point SecondStarted{};
    unsigned WrittenThisSecond = 0;
    unsigned long LeftOut = 0;
};

class RefusalReport {
public:
    using Clock = RateLimitedLines::Clock;

    static constexpr unsigned LinesPerSecond = RateLimitedLines::LinesPerSecond;

    explicit RefusalReport(std::string_view pipeName) : PipeName(pipeName) {}

    // A connection of `user` (process `pid`) was refused at `now`.
    void Refused(uid_t user, pid_t pid, uid_t ownUser, Clock::time_point now);

    // Writes the count of refusals left out, if any.
    void Flush() { Lines.Flush(); }

private:
    std::string_view PipeName;
    RateLimitedLines Lines{"refused connections"};
};

// One line for each exchange that failed on the server's side, so that its
// owner can tell why a client saw the connection close without a reply:
// "tarnek-server: no reply to a request on PIPE: PROGRAM REASON".
class ExchangeFailureReport {
public:
    using Clock = RateLimitedLines::Clock;

    enum class Failure : std::uint8_t {
        ProgramFailed,   // it ended without exiting with status 0
        TimedOut,        // it outlived --timeout and was ended
        OutputTooLong,   // it wrote more than a reply may hold
    };

    ExchangeFailureReport(std::string_view pipeName, std::string_view program, unsigned timeoutSeconds)
        : PipeName(pipeName), Program(program), TimeoutSeconds(timeoutSeconds) {}

    void Failed(Failure failure, Clock::time_point now);

    void Flush() { Lines.Flush(); }

private:
    std::string_view PipeName;
    std::string_view Program;
    unsigned TimeoutSeconds;
    RateLimitedLines Lines{"failed exchanges"};
};

}  // namespace tarnek
