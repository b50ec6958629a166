#include "server/posix/SelfPipe.h"

#include "platform/posix/calls/SystemCall.h"
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tarnek {

namespace {

// The write end, for the handler. Set before any handler is installed and
// cleared after every one is gone, so a handler never sees it change.
volatile std::sig_atomic_t WriteEnd = -1;

extern "C" void WriteSignalNumber(int signal) {
    KeptErrno const kept;  // the interrupted code's errno stays as it was
    auto const byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: the loop has a stop signal unread already.
    (void)::write(WriteEnd, &byte, 1);
}

// Close-on-exec and non-blocking: the programs we run never inherit an end,
// the handler never waits on a full pipe, the loop never on an empty one.
CallResult Prepare(int fd) {
    CallResult outcome = Call("fcntl", [&] { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); });
    if (outcome.Ok())
        outcome = Call("fcntl", [&] { return ::fcntl(fd, F_GETFL); });
    if (outcome.Ok())
        outcome = Call("fcntl", [&] { return ::fcntl(fd, F_SETFL, static_cast<int>(outcome.Value) | O_NONBLOCK); });
    return outcome;
}

CallResult SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    // Restarted where the system can; our own calls retry EINTR either way.
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    return Call("sigaction", [&] { return ::sigaction(signal, &action, nullptr); });
}

}  // namespace

CallResult OpenSelfPipe(std::span<int const> signals, UniqueFd& readable) {
    if (WriteEnd >= 0)
        return {-1, EBUSY};
    int ends[2];
    CallResult outcome = Call("pipe", [&] { return ::pipe(ends); });
    if (!outcome.Ok())
        return outcome;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    outcome = Prepare(readEnd.Get());
    if (outcome.Ok())
        outcome = Prepare(writeEnd.Get());
    if (!outcome.Ok())
        return outcome;
    WriteEnd = writeEnd.Release();
    for (int const signal : signals) {
        outcome = SetHandler(signal, WriteSignalNumber);
        if (!outcome.Ok()) {
            CloseSelfPipe(signals);
            return outcome;
        }
    }
    readable = std::move(readEnd);
    return {0, 0};
}

int TakeSelfPipeSignal(int readable) {
    unsigned char byte = 0;
    CallResult const got = Call("read", [&] { return ::read(readable, &byte, 1); });
    return got.Ok() && got.Value == 1 ? byte : 0;
}

void CloseSelfPipe(std::span<int const> signals) {
    for (int const signal : signals)
        (void)SetHandler(signal, SIG_DFL);
    int const fd = WriteEnd;
    WriteEnd = -1;
    if (fd >= 0)
        CloseDescriptor(fd);
}

}  // namespace tarnek
