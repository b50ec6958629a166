#include "platform/posix/StandardDescriptors.h"

#include "platform/posix/calls/SystemCall.h"

#include <array>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarnek {

namespace {
constexpr int ExitCannotOpen = 1;
}  // namespace

void OpenClosedStandardDescriptors() {
    // One call tells all three: poll marks a descriptor that is not open
    // with POLLNVAL and waits for nothing with a timeout of 0.
    std::array<pollfd, 3> probe{{{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
    if (Call("poll", [&] { return ::poll(probe.data(), probe.size(), 0); }).Failed())
        ::_exit(ExitCannotOpen);
    for (pollfd const& standard : probe) {
        if (!(standard.revents & POLLNVAL))
            continue;
        // Every lower descriptor is open by now, so open() returns this one.
        int const direction = standard.fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
        CallResult const opened = Call("open", [&] { return ::open("/dev/null", direction | O_NOCTTY); });
        if (opened.Value != standard.fd)
            ::_exit(ExitCannotOpen);
    }
}

}  // namespace tarnek
