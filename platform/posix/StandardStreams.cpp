#include "platform/StandardStreams.h"

#include "platform/posix/TerminalLineEnds.h"
#include "platform/posix/calls/SystemCall.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tarnek {

namespace {

// A descriptor may reach us set non-blocking by whoever opened it, and that
// setting belongs to every process sharing it, so it is left as it is: a
// transfer that would have to wait waits in poll instead, and is then made
// again. A blocking descriptor never takes this path.
template <typename Transfer>
std::ptrdiff_t TransferWaiting(NativeHandle handle, short readiness, Transfer transfer) {
    for (;;) {
        CallResult const moved = Call(transfer);
        if (!moved.Failed() || (moved.Error != EAGAIN && moved.Error != EWOULDBLOCK))
            return moved.Value;
        pollfd ready{handle, readiness, 0};
        if (Call("poll", [&] { return ::poll(&ready, 1, -1); }).Failed())
            return -1;
    }
}

std::ptrdiff_t ReadHandle(NativeHandle handle, char* bytes, std::size_t size) {
    return TransferWaiting(handle, POLLIN, [&] { return ::read(handle, bytes, size); });
}

std::ptrdiff_t WriteHandle(NativeHandle handle, char const* bytes, std::size_t size) {
    return TransferWaiting(handle, POLLOUT, [&] { return ::write(handle, bytes, size); });
}

HandleKind KindOf(int handle) {
    struct stat status {};
    if (Call("fstat", [&] { return ::fstat(handle, &status); }).Failed())
        return HandleKind::Unknown;
    if (S_ISREG(status.st_mode))
        return HandleKind::DiskFile;
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return HandleKind::DeviceOrPipe;
    return HandleKind::Unknown;
}

bool IsTerminal(int handle) {
    termios settings{};
    return Call("tcgetattr", [&] { return ::tcgetattr(handle, &settings); }).Value == 0;
}

constinit ConsoleFailure SharedFailure{};
constinit ConsoleFailure ErrorFailure{};
constinit bool InputIsTerminal = false;
constinit bool ErrorIsTerminal = false;
constinit bool OutputIsTerminal = false;

}  // namespace

constinit InputStream StandardInput{STDIN_FILENO, ReadHandle, &SharedFailure};
constinit OutputStream StandardOutput{STDOUT_FILENO, WriteHandle, &SharedFailure};
// Of unknown kind, so that every message is handed over at its line end.
constinit OutputStream StandardError{STDERR_FILENO, WriteHandle, &ErrorFailure};

std::string_view const SystemLineEnd = "\n";

bool StandardInputIsTerminal() {
    return InputIsTerminal;
}

bool PersonAtTerminal() {
    return InputIsTerminal && ErrorIsTerminal;
}

bool EndOfInputKeepsPromptLine() {
    return InputIsTerminal && OutputIsTerminal;
}

void EndInputLinesAtLineFeed() {
    StandardInput.FromTerminal = true;
}

void ReadTerminalLineEndsAsSent() {
    if (InputIsTerminal && StandardInput.Read == ReadHandle)
        StandardInput.Read = TakeTerminalLineEnds(ReadHandle);
}

bool ConsoleFailed() {
    return SharedFailure.IsSet;
}

void OpenStandardStreams() {
    InputIsTerminal = IsTerminal(STDIN_FILENO);
    ErrorIsTerminal = IsTerminal(STDERR_FILENO);
    OutputIsTerminal = IsTerminal(STDOUT_FILENO);
    StandardInput.FromTerminal = InputIsTerminal;
    StandardOutput.Kind = KindOf(STDOUT_FILENO);
}

void CloseStandardStreams() {
    GiveTerminalBack();
    FlushOutput(StandardOutput);
    FlushOutput(StandardError);
}

}  // namespace tarnek
