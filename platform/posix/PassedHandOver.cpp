#include "platform/posix/PassedHandOver.h"

#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/DetachedProcess.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

#include <array>
#include <cstddef>

#include <fcntl.h>
#include <sys/syscall.h>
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

// Room for a message drained by LetGoHere, its bytes (thrown away) and its
// control data.
constinit std::array<char, 4096> DrainedBytes{};
alignas(cmsghdr) constinit unsigned char DrainedControl[PassedControlRoom]{};

// Makes a socket's close return at once: its linger is turned off, so that
// unsent data goes out after the close instead of holding it. Harmless on
// any other file (ENOTSOCK).
void StopLingering(int fd) {
    linger const off{0, 0};
    (void)Call("setsockopt", [&] { return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off); });
}

// Where no helper can be started: lets `fd` go here rather than keep it
// open, after taking away what could make that wait. A socket stops
// lingering; one with messages queued (a connection, or a socket passed to
// us) is shut for reading, so nothing joins them, and the descriptors they
// carry are received and let go the same way. An empty message from an
// unnamed sender looks like the end of the queue and ends the draining.
void LetGoHere(int fd) {
    StopLingering(fd);
    if (Call("shutdown", [&] { return ::shutdown(fd, SHUT_RD); }).Ok()) {
        for (;;) {
            sockaddr_storage sender{};
            iovec part{DrainedBytes.data(), DrainedBytes.size()};
            msghdr message{};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = DrainedControl;
            message.msg_controllen = sizeof DrainedControl;
            CallResult const drained = Call(
                "recvmsg", [&] { return ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC); });
            if (drained.Failed())
                break;
            bool carried = false;
            ForEachPassedDescriptor(message, [&](int passed) {
                carried = true;
                StopLingering(passed);
                CloseDescriptor(passed);
            });
            if (drained.Value == 0 && message.msg_namelen == 0 && !carried)
                break;
        }
    }
    CloseDescriptor(fd);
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
        for (std::size_t i = 0; i < HeldCount; ++i)
            LetGoHere(Held[i]);
        HeldCount = 0;
        return;
    }
    // The helper runs with every signal blocked: a Ctrl-C or a stop signal
    // meant for the client must not run the client's handlers in it.
    bool const helped = StartDetached(
        nullptr, [](void* context) { Helper(static_cast<int const*>(context)); }, ends);
    // With a helper, our references go first, then its own when it sees
    // the pipe close; without one (no process can be started: the user's
    // limit of processes, say), they go here.
    for (std::size_t i = 0; i < HeldCount; ++i) {
        if (helped)
            CloseDescriptor(Held[i]);
        else
            LetGoHere(Held[i]);
    }
    HeldCount = 0;
    CloseDescriptor(ends[1]);
    CloseDescriptor(ends[0]);
}

}  // namespace tarnek
