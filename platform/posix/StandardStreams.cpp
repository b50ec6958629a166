#include "platform/StandardStreams.h"

#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/TerminalLineEnds.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/text/ProgramPrefix.h"

#include <cerrno>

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
// The error number of the last transfer that failed, for the reason told
// when standard input or output fails.
constinit int LastTransferError = 0;

template <typename Transfer>
std::ptrdiff_t TransferWaiting(NativeHandle handle, short readiness, Transfer transfer) {
    for (;;) {
        CallResult const moved = Call(transfer);
        if (!moved.Failed())
            return moved.Value;
        if (moved.Error != EAGAIN && moved.Error != EWOULDBLOCK) {
            LastTransferError = moved.Error;
            return moved.Value;
        }
        pollfd ready{handle, readiness, 0};
        if (CallResult const waited = PollRetried(&ready, 1, -1); waited.Failed()) {
            LastTransferError = waited.Error;
            return -1;
        }
    }
}

std::ptrdiff_t ReadHandle(NativeHandle handle, char* bytes, std::size_t size) {
    return TransferWaiting(handle, POLLIN, [&] { return ::read(handle, bytes, size); });
}

std::ptrdiff_t WriteHandle(NativeHandle handle, char const* bytes, std::size_t size) {
    return TransferWaiting(handle, POLLOUT, [&] { return ::write(handle, bytes, size); });
}

// The error numbers of the first failed read of standard input and write of
// standard output; 0 while none has failed.
constinit int InputError = 0;
constinit int OutputError = 0;

std::ptrdiff_t ReadInput(NativeHandle handle, char* bytes, std::size_t size) {
    std::ptrdiff_t const got = ReadHandle(handle, bytes, size);
    if (got < 0 && InputError == 0)
        InputError = LastTransferError != 0 ? LastTransferError : EIO;
    return got;
}

std::ptrdiff_t WriteOutput(NativeHandle handle, char const* bytes, std::size_t size) {
    std::ptrdiff_t const put = WriteHandle(handle, bytes, size);
    if (put <= 0 && OutputError == 0)
        OutputError = put < 0 && LastTransferError != 0 ? LastTransferError : EIO;
    return put;
}

HandleKind KindOf(int handle) {
    struct stat status {};
    if (FileStatusOf(handle, status).Failed())
        return HandleKind::Unknown;
    if (S_ISREG(status.st_mode))
        return HandleKind::DiskFile;
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return HandleKind::DeviceOrPipe;
    return HandleKind::Unknown;
}

bool IsTerminal(int handle) {
    termios settings{};
    return TerminalSettings(handle, settings).Value == 0;
}

constinit ConsoleFailure SharedFailure{};
constinit ConsoleFailure ErrorFailure{};
constinit bool InputIsTerminal = false;
constinit bool ErrorIsTerminal = false;
constinit bool OutputIsTerminal = false;

}  // namespace

constinit InputStream StandardInput{STDIN_FILENO, ReadInput, &SharedFailure};
constinit OutputStream StandardOutput{STDOUT_FILENO, WriteOutput, &SharedFailure};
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
    if (InputIsTerminal && StandardInput.Read == ReadInput)
        StandardInput.Read = TakeTerminalLineEnds(ReadInput);
}

bool ConsoleFailed() {
    return SharedFailure.IsSet;
}

void ReportConsoleFailure() {
    // A reader that has gone (`| head`) is a shell's ordinary way to stop a
    // writer: the exit code tells it, as a signal would.
    int const error = OutputError != 0 ? OutputError : InputError;
    if (error == 0 || error == EPIPE)
        return;
    ErrorTextRoom room{};
    WriteText(StandardError, ClientPrefix, 0);
    WriteText(StandardError, OutputError != 0 ? "unable to write to standard output: " : "unable to read standard input: ",
              0);
    WriteText(StandardError, DescribeSystemError(error, room), 0);
    WriteText(StandardError, SystemLineEnd, 0);
    FlushOutput(StandardError);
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
