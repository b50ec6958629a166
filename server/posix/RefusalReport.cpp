/*
 * Turns refused connections into report lines, with a cap per window. A refusal is either written
 * at once or only counted, and the count becomes a line of its own later. Windows open at a
 * refusal, not on a timer, so the last count stays unwritten until Flush is called.
 */
#include "server/posix/RefusalReport.h"

#include <string>

#include "server/ServerError.h"

namespace tarnek {

namespace {

constexpr std::string_view RefusedText = "refused a connection of user ";
constexpr std::string_view ProcessText = " (process ";
constexpr std::string_view ToText = ") to ";
constexpr std::string_view OwnOnlyText = ": it serves only user ";
constexpr std::string_view AnyUserHint = " (--any-user serves every user)";
constexpr std::string_view LeftOutText = " more refused connections not shown (at most ";
constexpr std::string_view LeftOutEnd = " a second are)";

}  // namespace

void RefusalReport::Refused(uid_t user, pid_t pid, uid_t ownUser, Clock::time_point now) {
    if (now - SecondStarted >= std::chrono::seconds(1)) {
        // Flushed before the new window's first line: of 13 refusals in one window ten are
        // written, and the next window opens with a line for the other 3. That line takes none of
        // the ten.
        Flush();
        SecondStarted = now;
        WrittenThisSecond = 0;
    }
    if (WrittenThisSecond == LinesPerSecond) {
        ++LeftOut;
        return;
    }
    ++WrittenThisSecond;
    std::string text(RefusedText);
    text.append(std::to_string(user)).append(ProcessText).append(std::to_string(pid)).append(ToText);
    text.append(PipeName).append(OwnOnlyText).append(std::to_string(ownUser)).append(AnyUserHint);
    Report(ServerError{std::move(text)});
}

void RefusalReport::Flush() {
    if (LeftOut == 0)
        return;
    std::string text = std::to_string(LeftOut);
    text.append(LeftOutText).append(std::to_string(LinesPerSecond)).append(LeftOutEnd);
    Report(ServerError{std::move(text)});
    LeftOut = 0;
}

}  // namespace tarnek
