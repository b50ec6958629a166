#include "server/posix/ProgramStage.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/calls/Calls.h"
#include "server/posix/ConnectionTable.h"

namespace tarnek {

namespace {

constexpr std::string_view RunAction = "run";

}  // namespace

CallResult ProgramStage::Open() {
    CallResult const opened = Children.Open();
    if (!opened.Ok() || EachEndHasKey())
        return opened;
    // One key serves all children here, so its event does not say which of them ended.
    return Watched.Add(Children.Notices(), Readable, ChildrenEndedKey);
}

namespace {

// Where posix_spawnp looks when PATH is not set (confstr's _CS_PATH here).
constexpr std::string_view DefaultSearchPath = "/bin:/usr/bin";

// 0 when `path` is a regular file this process may execute; the reason
// (an error number) otherwise.
int RunnableFile(std::string const& path) {
    struct stat status {};
    if (CallResult const found = Call("fstatat", [&] { return ::fstatat(AT_FDCWD, path.c_str(), &status, 0); });
        !found.Ok())
        return found.Error;
    if (!S_ISREG(status.st_mode))
        return EACCES;
    CallResult const runnable =
        Call("faccessat", [&] { return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS); });
    return runnable.Ok() ? 0 : runnable.Error;
}

}  // namespace

std::optional<ServerError> CheckProgramFound(std::string const& program) {
    if (program.find('/') != std::string::npos) {
        int const error = RunnableFile(program);
        return error == 0 ? std::nullopt : std::optional(UnableTo(RunAction, program, error));
    }
    char const* const set = ::getenv("PATH");
    std::string_view search = set != nullptr ? std::string_view(set) : DefaultSearchPath;
    // As execvp: a file found but not runnable is told, unless another
    // directory further on holds a runnable one.
    int denied = 0;
    for (;;) {
        std::size_t const colon = search.find(':');
        std::string_view const directory = search.substr(0, colon);
        std::string path = directory.empty() ? std::string(".") : std::string(directory);
        path.append("/").append(program);
        int const error = RunnableFile(path);
        if (error == 0)
            return std::nullopt;
        if (error != ENOENT && error != ENOTDIR)
            denied = error;
        if (colon == std::string_view::npos)
            break;
        search.remove_prefix(colon + 1);
    }
    if (denied != 0)
        return UnableTo(RunAction, program, denied);
    return UnableTo(RunAction, program, "no such program in any directory of PATH");
}

void ProgramStage::Close(UniqueFd& end) {
    if (!end.IsOpen())
        return;
    Watched.Remove(end.Get());
    end.Reset();
}

// Unwatched means the program runs but some end is missing from the poller: `failure` stays empty,
// and `child` keeps the process for End to clear away.
ProgramStage::Start ProgramStage::Begin(std::vector<std::string> const& program, std::uint64_t id, bool input,
                                        ChildProcess& child, std::optional<ServerError>& failure) {
    failure = StartProgram(program, child);
    if (failure)
        return Start::Failed;
    CallResult const watching = Children.Watch(child.Pid, child.Exit);
    if (!watching.Ok()) {
        // Nothing to watch it by: it ends now, and is reaped here.
        EndProgramGroup(child.Pid);
        int status = 0;
        (void)ReapChild(child.Pid, status);
        failure = UnableTo(RunAction, program.front(), watching.Error);
        child = ChildProcess{};
        return Start::Failed;
    }
    bool watched = (!child.Exit.IsOpen() || Watched.Add(child.Exit.Get(), Readable, KeyOf(id, Role::ProgramExit)).Ok()) &&
                   Watched.Add(child.Output.Get(), Readable, KeyOf(id, Role::ProgramOutput)).Ok();
    // Closing our end at once gives the program end of file instead of a wait for a request.
    if (!input)
        child.Input.Reset();
    else
        watched = watched && Watched.Add(child.Input.Get(), Writable, KeyOf(id, Role::ProgramInput)).Ok();
    return watched ? Start::Running : Start::Unwatched;
}

// `fed` carries the position between calls: if 65536 of 100000 bytes went out, the next call
// offers the remaining 34464. An empty request goes straight to closing the input, which tells the
// program that nothing more comes.
ProgramStage::Progress ProgramStage::Feed(ChildProcess& child, std::span<char const> request, std::size_t& fed) {
    while (fed < request.size()) {
        CallResult const put = Write(child.Input.Get(), request.data() + fed, request.size() - fed);
        if (!put.Ok()) {
            if (put.Error == EAGAIN)
                return Progress::Waiting;
            break;  // EPIPE: the program does not want (the rest of) it
        }
        fed += static_cast<std::size_t>(put.Value);
    }
    Close(child.Input);
    return Progress::Done;
}

ProgramStage::Progress ProgramStage::Collect(ChildProcess& child, std::span<char> buffer, MessageBuffer& reply,
                                             std::size_t most) {
    for (;;) {
        CallResult const got = Read(child.Output.Get(), buffer.data(), buffer.size());
        if (!got.Ok())
            return got.Error == EAGAIN ? Progress::Waiting : Progress::Failed;
        if (got.Value == 0)
            break;
        auto const size = static_cast<std::size_t>(got.Value);
        if (size > most - reply.Length())
            return Progress::TooLong;  // over the cap: no reply at all, never a cut one
        if (!reply.Append({buffer.data(), size}))
            return Progress::Failed;
    }
    Close(child.Output);
    return Progress::Done;
}

ProgramStage::Progress ProgramStage::Ended(ChildProcess& child, bool& succeeded) {
    CallResult const ended = Children.Ended(child.Pid, child.Exit.Get(), succeeded);
    if (!ended.Ok())
        return Progress::Failed;
    if (ended.Value == 0)
        return Progress::Waiting;
    // The process id stays in `child`, so End still kills the group and reaps.
    if (child.Exit.IsOpen())
        Watched.Remove(child.Exit.Get());  // a zombie's pidfd stays readable
    return Progress::Done;
}

void ProgramStage::End(std::uint64_t id, ChildProcess& child) {
    Watched.Closing(child.Input.Get());
    Watched.Closing(child.Output.Get());
    if (child.Pid <= 0)
        return;
    pid_t const pid = child.Pid;
    EndProgramGroup(pid);
    // A second End then stops at the check above and cannot signal a number that has been reused.
    child.Pid = -1;
    UniqueFd exit = std::move(child.Exit);
    CallResult const reaped = Children.Reap(pid, exit.Get(), false);
    // An error counts as gone too, since there is nothing further to wait for.
    if (!reaped.Ok() || reaped.Value != 0) {
        Watched.Closing(exit.Get());
        return;
    }
    // Still on its way out. Its pidfd may be watched under this key already.
    if (!exit.IsOpen() || Watched.Add(exit.Get(), Readable, KeyOf(id, Role::ProgramExit)).Ok()) {
        // The open descriptor moves along, and its event carries the id by which Reap finds this
        // entry.
        Left.emplace(id, EndingProgram{std::move(exit), pid});
        return;
    }
    (void)Children.Reap(pid, exit.Get(), true);  // SIGKILL: not a long wait
}

// False both for an id not in Left and for a process still ending; true once its entry is removed.
bool ProgramStage::Reap(std::uint64_t id) {
    auto const found = Left.find(id);
    if (found == Left.end())
        return false;
    CallResult const reaped = Children.Reap(found->second.Pid, found->second.Exit.Get(), false);
    if (reaped.Ok() && reaped.Value == 0)
        return false;
    Watched.Closing(found->second.Exit.Get());
    Left.erase(found);
    return true;
}

bool ProgramStage::ReapAll() {
    bool any = false;
    for (auto program = Left.begin(); program != Left.end();) {
        CallResult const reaped = Children.Reap(program->second.Pid, program->second.Exit.Get(), false);
        if (reaped.Ok() && reaped.Value == 0) {
            ++program;
            continue;
        }
        Watched.Closing(program->second.Exit.Get());
        program = Left.erase(program);
        any = true;
    }
    return any;
}

// Adds to `pids` without clearing it.
void ProgramStage::AppendEnding(std::vector<pid_t>& pids) const {
    for (auto const& [id, program] : Left)
        pids.push_back(program.Pid);
}

}  // namespace tarnek
