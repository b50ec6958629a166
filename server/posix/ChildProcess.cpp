#include "server/posix/ChildProcess.h"

#include <csignal>

#include <spawn.h>
#include <unistd.h>

#include "platform/posix/calls/Calls.h"
#include "platform/linux/calls/LinuxCalls.h"

namespace tarnek {

namespace {

constexpr std::string_view RunAction = "run";

// posix_spawn's two attribute objects, destroyed on every path out.
struct SpawnSettings {
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
    int Error = 0;

    SpawnSettings() {
        Error = posix_spawn_file_actions_init(&Actions);
        if (Error != 0)
            return;
        Error = posix_spawnattr_init(&Attributes);
        if (Error != 0)
            posix_spawn_file_actions_destroy(&Actions);
    }
    ~SpawnSettings() {
        if (Error == 0) {
            posix_spawnattr_destroy(&Attributes);
            posix_spawn_file_actions_destroy(&Actions);
        }
    }
    SpawnSettings(SpawnSettings const&) = delete;
    SpawnSettings& operator=(SpawnSettings const&) = delete;
};

// Fills in what the child starts with; returns 0 or an error number.
int Prepare(SpawnSettings& settings, int input, int output) {
    // The server ignores SIGPIPE and blocks the signals it reads from its
    // signalfd (or catches them), and may itself have been started with
    // signals ignored; the
    // program starts as if from a clean slate: nothing blocked, every signal
    // at its default.
    sigset_t empty;
    sigset_t reset;
    sigemptyset(&empty);
    sigfillset(&reset);
    short const flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;

    int error = 0;
    // Our own descriptors are all close-on-exec, but the server may have
    // inherited others from whoever started it; the program gets exactly its
    // two pipes and our standard error.
    if (error == 0) error = posix_spawn_file_actions_adddup2(&settings.Actions, input, STDIN_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&settings.Actions, output, STDOUT_FILENO);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&settings.Actions, STDERR_FILENO + 1);
    if (error == 0) error = posix_spawnattr_setflags(&settings.Attributes, flags);
    if (error == 0) error = posix_spawnattr_setsigmask(&settings.Attributes, &empty);
    if (error == 0) error = posix_spawnattr_setsigdefault(&settings.Attributes, &reset);
    if (error == 0) error = posix_spawnattr_setpgroup(&settings.Attributes, 0);
    return error;
}

}  // namespace

std::optional<ServerError> StartProgram(std::vector<std::string> const& program, ChildProcess& child) {
    std::string const& name = program.front();
    std::vector<std::string> arguments = program;  // posix_spawnp wants char*, not char const*
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    UniqueFd childInput, childOutput;
    UniqueFd input, output;
    CallResult outcome = MakePipe(childInput, input);
    if (outcome.Ok())
        outcome = MakePipe(output, childOutput);
    if (outcome.Ok())
        outcome = SetNonBlocking(input.Get());
    if (outcome.Ok())
        outcome = SetNonBlocking(output.Get());
    if (!outcome.Ok())
        return UnableTo(RunAction, name, outcome.Error);

    SpawnSettings settings;
    int const prepared = settings.Error != 0 ? settings.Error
                                             : Prepare(settings, childInput.Get(), childOutput.Get());
    if (prepared != 0)
        return UnableTo(RunAction, name, prepared);
    CallResult const spawned = Spawn(name.c_str(), settings.Actions, settings.Attributes, argv.data());
    if (!spawned.Ok())
        return UnableTo(RunAction, name, spawned.Error);

    auto const pid = static_cast<pid_t>(spawned.Value);
    child.Pid = pid;
    child.Input = std::move(input);
    child.Output = std::move(output);
    return std::nullopt;
}

void EndProgramGroup(pid_t pid) {
    (void)SendSignal(-pid, SIGKILL);
    (void)SendSignal(pid, SIGKILL);  // in case it has left its group
}

}  // namespace tarnek
