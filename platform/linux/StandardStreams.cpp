/*
 * Connects the standard input and output streams to descriptors 0 and 1 through plain read and
 * write calls. Opening records what the descriptors lead to, and closing flushes the output.
 */
#include "platform/StandardStreams.h"

#include "platform/posix/SystemCall.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tarnek {

namespace {

std::ptrdiff_t ReadHandle(NativeHandle handle, char* bytes, std::size_t size) {
    return Call([&] { return ::read(handle, bytes, size); }).Value;
}

std::ptrdiff_t WriteHandle(NativeHandle handle, char const* bytes, std::size_t size) {
    return Call([&] { return ::write(handle, bytes, size); }).Value;
}

// A failed fstat gives Unknown, as do directories and block devices.
HandleKind KindOf(int handle) {
    struct stat status {};
    if (Call([&] { return ::fstat(handle, &status); }).Failed())
        return HandleKind::Unknown;
    if (S_ISREG(status.st_mode))
        return HandleKind::DiskFile;
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return HandleKind::DeviceOrPipe;
    return HandleKind::Unknown;
}

// tcgetattr succeeds only on a terminal, so its success is the answer; the settings are dropped.
bool IsTerminal(int handle) {
    termios settings{};
    return Call([&] { return ::tcgetattr(handle, &settings); }).Value == 0;
}

// Both streams point here, so ConsoleFailed answers for the two together.
constinit ConsoleFailure SharedFailure{};

}  // namespace

constinit InputStream StandardInput{STDIN_FILENO, ReadHandle, &SharedFailure};
constinit OutputStream StandardOutput{STDOUT_FILENO, WriteHandle, &SharedFailure};

bool ConsoleFailed() {
    return SharedFailure.IsSet;
}

void OpenStandardStreams() {
    StandardInput.FromTerminal = IsTerminal(STDIN_FILENO);
    StandardOutput.Kind = KindOf(STDOUT_FILENO);
}

// Only flushes: descriptor 1 stays open.
void CloseStandardStreams() {
    FlushOutput(StandardOutput);
}

}  // namespace tarnek
