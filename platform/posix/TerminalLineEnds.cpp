#include "platform/posix/TerminalLineEnds.h"

#include "platform/posix/StopHandler.h"
#include "platform/posix/calls/SystemCall.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>

#include <poll.h>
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
// Bytes typed ahead under settings that end no line at a CR: read out of
// the terminal before it was taken, and handed out first, as they are.
constinit std::array<char, 4096> TypedAhead{};
constinit std::size_t TypedAheadCount = 0;
constinit std::size_t TypedAheadGiven = 0;
// An end of input (Ctrl-D) was typed ahead behind them: the end of the
// input once they have been handed out.
constinit bool TypedAheadEnds = false;

// The terminal hands over each typed CR as LF and each typed LF as CR.
std::ptrdiff_t ReadAsTyped(NativeHandle handle, char* bytes, std::size_t size) {
    if (TypedAheadGiven < TypedAheadCount) {
        std::size_t const given = std::min(size, TypedAheadCount - TypedAheadGiven);
        std::copy_n(TypedAhead.data() + TypedAheadGiven, given, bytes);
        TypedAheadGiven += given;
        return static_cast<std::ptrdiff_t>(given);
    }
    if (TypedAheadEnds) {
        TypedAheadEnds = false;
        return 0;
    }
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

// True when the terminal, set as `settings`, ends its line at a typed CR.
bool CarriageReturnEndsLine(termios const& settings) {
    if ((settings.c_iflag & IGNCR) != 0)
        return false;
    return (settings.c_iflag & ICRNL) != 0 || settings.c_cc[VEOL] == '\r' ||
           ((settings.c_lflag & IEXTEN) != 0 && settings.c_cc[VEOL2] == '\r');
}

// Reads into TypedAhead what the terminal has ready, without waiting;
// false when a read found the end of input.
bool ReadWhatIsReady() {
    for (pollfd ready{STDIN_FILENO, POLLIN, 0};
         TypedAheadCount < TypedAhead.size() && Call("poll", [&] { return ::poll(&ready, 1, 0); }).Value == 1 &&
         (ready.revents & POLLIN) != 0;) {
        CallResult const got = Call("read", [] {
            return ::read(STDIN_FILENO, TypedAhead.data() + TypedAheadCount, TypedAhead.size() - TypedAheadCount);
        });
        if (got.Value <= 0)
            return got.Value != 0;
        TypedAheadCount += static_cast<std::size_t>(got.Value);
    }
    return true;
}

// Under settings that gather lines and end none at a CR, a line typed
// ahead with Enter is not yet a line for the terminal, and taking the
// terminal does not make it one: it would wait for the next line end and
// arrive with it. So whatever the terminal holds is read out now and handed
// out first: its own whole lines as it has them (an end of input among them
// ends the reading there, and leaves the rest to whoever reads the terminal
// next), then the rest, the terminal set not to gather lines for a moment.
// Nothing here waits for input. Under settings that end a line at a CR (the
// usual icrnl) the terminal's own lines are simply read as they are.
void ReadTypedAhead() {
    if (!ReadWhatIsReady()) {
        TypedAheadEnds = true;
        return;
    }
    termios draining = TakenSettings;
    draining.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    draining.c_cc[VMIN] = 0;
    draining.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &draining) == 0)
        (void)ReadWhatIsReady();  // bytes as they are: no end of input among them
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
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Taken = 1;
    // Nothing has been read from the terminal yet: whatever it holds was
    // typed ahead, under the settings found.
    if ((FoundSettings.c_lflag & ICANON) != 0 && !CarriageReturnEndsLine(FoundSettings))
        ReadTypedAhead();
    else if (int waiting = 0; ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0)
        ReceivedBefore = static_cast<std::size_t>(waiting);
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
