#include "platform/posix/PassedCustody.h"

#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/Calls.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/UniqueFd.h"

#include <array>
#include <csignal>
#include <cstddef>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnek {

namespace {

// One message's descriptors and the connection they came on.
constinit std::array<int, MostPassedDescriptors + 1> Held{};
constinit std::size_t HeldCount = 0;

bool IsHeld(int fd) {
    for (std::size_t i = 0; i < HeldCount; ++i)
        if (Held[i] == fd)
            return true;
    return false;
}

// In the helper: keeps the held descriptors and `ends`' reading end, lets
// everything else go (all of it ours too, so nothing ends here), waits
// until the client has closed the writing end, and exits. Its exit lets
// the held files go; a lingering socket does not linger for a process on
// its way out. Only async-signal-safe calls from here on.
[[noreturn]] void Helper(int const ends[2]) {
    CloseDescriptor(ends[1]);
    int highest = ends[0];
    for (std::size_t i = 0; i < HeldCount; ++i)
        highest = Held[i] > highest ? Held[i] : highest;
    for (int fd = 0; fd < highest; ++fd)
        if (fd != ends[0] && !IsHeld(fd))
            CloseDescriptor(fd);
    (void)::syscall(SYS_close_range, static_cast<unsigned>(highest) + 1, ~0U, 0);
    char byte = 0;
    while (Call("read", [&] { return ::read(ends[0], &byte, 1); }).Value > 0) {
    }
    ::_exit(0);
}

}  // namespace

void HoldPassed(int fd) {
    if (HeldCount < Held.size())
        Held[HeldCount++] = fd;
}

bool HoldingPassed() {
    return HeldCount > 0;
}

void HandOverPassed() {
    if (HeldCount == 0)
        return;
    int ends[2];
    if (MakePipe(ends, O_CLOEXEC).Failed()) {
        HeldCount = 0;  // left open until we exit
        return;
    }
    // The helper runs with every signal blocked: a Ctrl-C or a stop signal
    // meant for the client must not run the client's handlers in it. It is
    // the child of a child that ends at once, so that nobody has to reap it.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    (void)::sigprocmask(SIG_BLOCK, &all, &previous);
    pid_t const child = ::fork();
    if (child == 0) {
        pid_t const helper = ::fork();
        if (helper == 0)
            Helper(ends);
        ::_exit(helper > 0 ? 0 : 1);
    }
    (void)::sigprocmask(SIG_SETMASK, &previous, nullptr);
    bool helped = false;
    if (child > 0) {
        int status = 0;
        helped = Call("waitpid", [&] { return ::waitpid(child, &status, 0); }).Ok() && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
    }
    // Without a helper, what is held stays open until we exit; with one,
    // our references go first, then its own when it sees the pipe close.
    if (helped)
        for (std::size_t i = 0; i < HeldCount; ++i)
            CloseDescriptor(Held[i]);
    HeldCount = 0;
    CloseDescriptor(ends[1]);
    CloseDescriptor(ends[0]);
}

}  // namespace tarnek
