#pragma once
// The programs --exec runs, one per exchange: started, fed the request,
// their output collected, their end seen, their process group ended and
// each one reaped, also after its exchange is gone. The loop owns the
// connections and says which exchange a program is for (its id, for the
// keys its descriptors are watched under); this stage owns every
// descriptor of a program and its place in the poller.
//
// A program's end is seen through its pidfd where the system has them, and
// through SIGCHLD everywhere else (PidfdChildWatch.h, SignalChildWatch.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include "server/posix/ChildProcess.h"
#include "server/posix/MessageBuffer.h"
#include "server/posix/Poller.h"
#include "server/ServerError.h"

#if TARNEK_HAVE_PIDFD
#include "server/linux/PidfdChildWatch.h"
#else
#include "server/posix/SignalChildWatch.h"
#endif

namespace tarnek {

#if TARNEK_HAVE_PIDFD
using ChildWatch = PidfdChildWatch;
#else
using ChildWatch = SignalChildWatch;
#endif

// Whether `program` (an --exec program's name, found as posix_spawnp finds
// it: a name with a '/' as it stands, any other along PATH) names a file
// that can be run; the reason why not otherwise. Checked once at the start,
// so that a mistyped name is told there rather than per request.
std::optional<ServerError> CheckProgramFound(std::string const& program);

class ProgramStage {
public:
    explicit ProgramStage(Poller& poller) : Watched(poller) {}

    // Before the first program: sets up how ends are seen. With SIGCHLD,
    // its pipe is watched under ChildrenEndedKey, and a notice there means
    // that any running program may have ended (see CheckAll).
    CallResult Open();
    // Whether each program's end comes under its own key (ProgramExit);
    // otherwise under ChildrenEndedKey for all of them.
    bool EachEndHasKey() const { return Children.Notices() < 0; }

    // Starts `program` for the exchange `id`, watches its output and its
    // end, and its input unless `input` is false (an empty request: the
    // program reads end-of-file at once). An error to report, or a failure
    // to watch (ServerError empty: nothing to report), leaves nothing behind.
    enum class Start { Running, Failed, Unwatched };
    Start Begin(std::vector<std::string> const& program, std::uint64_t id, bool input, ChildProcess& child,
                std::optional<ServerError>& failure);

    enum class Progress { Waiting, Done, Failed, TooLong };
    // Writes what the program takes of request[fed...]. Done when all is
    // written or it wants no more; its input is closed then.
    Progress Feed(ChildProcess& child, std::span<char const> request, std::size_t& fed);
    // Closes its input, whatever it has taken.
    void StopFeeding(ChildProcess& child) { Close(child.Input); }
    // Reads its output through `buffer` into `reply`, at most `most` bytes
    // in all. Done at its end (its output closed then); TooLong when it
    // writes more; Failed when reading fails.
    Progress Collect(ChildProcess& child, std::span<char> buffer, MessageBuffer& reply, std::size_t most);
    // Whether it has ended: Done with `succeeded` set (exited with 0). It
    // stays a zombie, keeping its group's id from being reused, until End.
    Progress Ended(ChildProcess& child, bool& succeeded);

    // Ends the program's whole process group, and reaps the program: at once
    // if it has ended, or once its end is seen (Reap), kept meanwhile under
    // its exchange's id. Its other descriptors are closed.
    void End(std::uint64_t id, ChildProcess& child);
    // A program ended earlier (End) for the exchange `id` may be gone:
    // reaps it if so. True when one was reaped.
    bool Reap(std::uint64_t id);
    // With SIGCHLD: empties the notices; then every program may have ended,
    // running (Ended) or ending (ReapAll).
    void TakeNotices() { Children.Drain(); }
    // Reaps every ended program that End left: true when one was reaped.
    bool ReapAll();

    // Programs ended but not yet reaped.
    std::size_t Ending() const { return Left.size(); }
    void AppendEnding(std::vector<pid_t>& pids) const;

private:
    struct EndingProgram {
        UniqueFd Exit;
        pid_t Pid;
    };
    void Close(UniqueFd& end);

    Poller& Watched;
    ChildWatch Children;
    // Programs whose group has been ended before they had ended themselves,
    // until they are reaped, by the id of the connection they ran for (an
    // id names one connection only, see ConnectionTable.h).
    std::unordered_map<std::uint64_t, EndingProgram> Left;
};

}  // namespace tarnek
