#include "server/posix/RefusalReport.h"

#include <string>

#include "server/ServerError.h"
#include "server/ServerOptions.h"

namespace tarnek {

namespace {

constexpr std::string_view RefusedText = "refused a connection of user ";
constexpr std::string_view ProcessText = " (process ";
constexpr std::string_view ToText = ") to ";
constexpr std::string_view OwnOnlyText = ": it serves only user ";
constexpr std::string_view AnyUserHint = " (--any-user serves every user)";
constexpr std::string_view LeftOutText = " not shown (at most ";
constexpr std::string_view LeftOutEnd = " a second are)";
constexpr std::string_view NoReplyText = "no reply to a request on ";
constexpr std::string_view ProgramFailedText = " failed (it did not exit with status 0)";
constexpr std::string_view TimedOutText = " took longer than --timeout (";
constexpr std::string_view TimedOutEnd = " s) and was ended";
constexpr std::string_view OutputTooLongText = " wrote more than ";
constexpr std::string_view OutputTooLongEnd = " bytes, the most a reply may hold";

}  // namespace

void RateLimitedLines::Write(std::string const& text, Clock::time_point now) {
    if (now - SecondStarted >= std::chrono::seconds(1)) {
        Flush();
        SecondStarted = now;
        WrittenThisSecond = 0;
    }
    if (WrittenThisSecond == LinesPerSecond) {
        ++LeftOut;
        return;
    }
    ++WrittenThisSecond;
    Report(ServerError{text});
}

void RateLimitedLines::Flush() {
    if (LeftOut == 0)
        return;
    std::string text = std::to_string(LeftOut);
    text.append(" more ").append(LeftOutWhat).append(LeftOutText).append(std::to_string(LinesPerSecond));
    text.append(LeftOutEnd);
    Report(ServerError{std::move(text)});
    LeftOut = 0;
}

void RefusalReport::Refused(uid_t user, pid_t pid, uid_t ownUser, Clock::time_point now) {
    std::string text(RefusedText);
    text.append(std::to_string(user)).append(ProcessText).append(std::to_string(pid)).append(ToText);
    text.append(PipeName).append(OwnOnlyText).append(std::to_string(ownUser)).append(AnyUserHint);
    Lines.Write(text, now);
}

void ExchangeFailureReport::Failed(Failure failure, Clock::time_point now) {
    std::string text(NoReplyText);
    text.append(PipeName).append(": ").append(Program);
    switch (failure) {
    case Failure::ProgramFailed: text.append(ProgramFailedText); break;
    case Failure::TimedOut:
        text.append(TimedOutText).append(std::to_string(TimeoutSeconds)).append(TimedOutEnd);
        break;
    case Failure::OutputTooLong:
        text.append(OutputTooLongText).append(std::to_string(LargestProgramOutput)).append(OutputTooLongEnd);
        break;
    }
    Lines.Write(text, now);
}

}  // namespace tarnek
