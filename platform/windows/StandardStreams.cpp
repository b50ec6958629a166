#include "platform/StandardStreams.h"

#include "platform/windows/calls/SystemCall.h"

#include <windows.h>

namespace tarnek {

namespace {

// ReadFile transfers at most what fits a DWORD; our buffers are far smaller.
std::ptrdiff_t ReadHandle(NativeHandle handle, char* bytes, std::size_t size) {
    DWORD got = 0;
    if (ReadFile(handle, bytes, static_cast<DWORD>(size), &got, nullptr))
        return static_cast<std::ptrdiff_t>(got);  // 0: end of input (so Wine reports a pipe's end)
    // Windows reports the end of a pipe whose writer has gone as a failure.
    return LastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

std::ptrdiff_t WriteHandle(NativeHandle handle, char const* bytes, std::size_t size) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(size), &put, nullptr))
        return -1;
    return static_cast<std::ptrdiff_t>(put);
}

HandleKind KindOf(NativeHandle handle) {
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return HandleKind::DiskFile;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE: return HandleKind::DeviceOrPipe;
    default: return HandleKind::Unknown;
    }
}

constinit ConsoleFailure SharedFailure{};
constinit ConsoleFailure ErrorFailure{};

}  // namespace

// The handles are filled in at start-up: GetStdHandle is a call, not a
// constant. Until then they are null, which every transfer refuses.
constinit InputStream StandardInput{nullptr, ReadHandle, &SharedFailure};
constinit OutputStream StandardOutput{nullptr, WriteHandle, &SharedFailure};
// Of unknown kind, so that every message is handed over at its line end.
constinit OutputStream StandardError{nullptr, WriteHandle, &ErrorFailure};

std::string_view const SystemLineEnd = "\r\n";

// No line editor here: the console edits lines itself.
bool StandardInputIsTerminal() {
    return false;
}

bool PersonAtTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(StandardInput.Handle, &mode) && GetConsoleMode(StandardError.Handle, &mode);
}

// The console's end of input is Ctrl-Z then Enter, whose line end it echoes.
bool EndOfInputKeepsPromptLine() {
    return false;
}

void EndInputLinesAtLineFeed() {
    StandardInput.FromTerminal = true;
}

// A console hands over Enter as CR LF whatever its modes.
void ReadTerminalLineEndsAsSent() {}

bool ConsoleFailed() {
    return SharedFailure.IsSet;
}

void OpenStandardStreams() {
    StandardInput.Handle = GetStdHandle(STD_INPUT_HANDLE);
    StandardOutput.Handle = GetStdHandle(STD_OUTPUT_HANDLE);
    StandardError.Handle = GetStdHandle(STD_ERROR_HANDLE);
    // A console hands over Enter as CR LF already: no translation.
    StandardInput.FromTerminal = false;
    StandardOutput.Kind = KindOf(StandardOutput.Handle);
}

void CloseStandardStreams() {
    FlushOutput(StandardOutput);
    FlushOutput(StandardError);
}

}  // namespace tarnek
