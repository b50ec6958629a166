#include "platform/posix/TerminalLineEnds.h"

#include "platform/posix/StopHandler.h"
#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <atomic>
#include <csignal>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tarnek {

namespace {

constinit termios FoundSettings{};  // the terminal as it was found
constinit termios TakenSettings{};  // CR and LF swapped, both ending a line
// Set while the terminal may be taken; FoundSettings is then complete.
constinit volatile std::sig_atomic_t Taken = 0;
constinit ReadCall ReadBytes = nullptr;
// Bytes of whole lines the terminal had taken in before it was taken itself:
// they came in under the settings it was found with, and stay as they are.
constinit std::size_t ReceivedBefore = 0;

// The terminal hands over each typed CR as LF and each typed LF as CR.
std::ptrdiff_t ReadAsTyped(NativeHandle handle, char* bytes, std::size_t size) {
    std::ptrdiff_t const got = ReadBytes(handle, bytes, size);
    std::ptrdiff_t at = 0;
    if (got > 0 && ReceivedBefore > 0) {
        at = static_cast<std::ptrdiff_t>(std::min(ReceivedBefore, static_cast<std::size_t>(got)));
        ReceivedBefore -= static_cast<std::size_t>(at);
    }
    for (; at < got; ++at) {
        if (bytes[at] == '\r')
            bytes[at] = '\n';
        else if (bytes[at] == '\n')
            bytes[at] = '\r';
    }
    return got;
}

void OnJobSignal(int signal);

void CatchJobSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = OnJobSignal;
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// SIGTSTP and SIGQUIT take their own action with the terminal as it was
// found; SIGCONT (and the return from a stop) takes the terminal again.
// Only calls that are safe in a signal handler; errno is given back.
void OnJobSignal(int signal) {
    KeptErrno const interrupted;
    if (signal != SIGCONT) {
        GiveTerminalBack();
        TakeDefaultAction(signal);
        CatchJobSignal(signal);
    }
    if (Taken)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &TakenSettings);
}

}  // namespace

ReadCall TakeTerminalLineEnds(ReadCall read) {
    if (::tcgetattr(STDIN_FILENO, &FoundSettings) != 0)
        return read;
    TakenSettings = FoundSettings;
    TakenSettings.c_iflag &= ~static_cast<tcflag_t>(IGNCR);
    TakenSettings.c_iflag |= ICRNL | INLCR;
    TakenSettings.c_cc[VEOL] = '\r';
    ReadBytes = read;
    for (int const signal : {SIGTSTP, SIGQUIT}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        CatchJobSignal(signal);
    }
    CatchJobSignal(SIGCONT);
    SetStopCleanup(GiveTerminalBack);
    // Nothing has been read from the terminal yet: whatever whole lines it
    // holds were typed ahead, under the settings found.
    if (int waiting = 0; ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0)
        ReceivedBefore = static_cast<std::size_t>(waiting);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Taken = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &TakenSettings) != 0) {
        Taken = 0;
        return read;
    }
    return ReadAsTyped;
}

void GiveTerminalBack() {
    if (Taken)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &FoundSettings);
}

}  // namespace tarnek
