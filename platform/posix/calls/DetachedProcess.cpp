/*
 * Forks twice and reaps only the middle process, whose exit status tells the caller whether the
 * second fork worked.
 */
#include "platform/posix/calls/DetachedProcess.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/calls/Calls.h"

namespace tarnek {

bool StartDetached(void (*prepare)(void* context), void (*body)(void* context), void* context) {
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    (void)::sigprocmask(SIG_BLOCK, &all, &previous);
    // Both new processes inherit the full mask set above; only the caller gets its old one back.
    pid_t const child = ::fork();
    if (child == 0) {
        if (prepare != nullptr)
            prepare(context);
        pid_t const detached = ::fork();
        if (detached == 0) {
            body(context);
            ::_exit(0);
        }
        ::_exit(detached > 0 ? 0 : 1);
    }
    (void)::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0)
        return false;
    int status = 0;
    // A middle process ended by a signal counts as not started.
    return Call("waitpid", [&] { return ::waitpid(child, &status, 0); }).Ok() && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace tarnek
