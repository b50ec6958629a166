#pragma once
// The process's standard input (handle 0), standard output (handle 1) and
// standard error (handle 2). They are set up by the start-up before the
// command loop runs and closed by the end of the process.

#include "platform/ConsoleStream.h"

#include <string_view>

namespace tarnek {

extern InputStream StandardInput;
extern OutputStream StandardOutput;
// Messages about the run. Its failures are its own: they never touch the
// failure state of the other two, nor the exit code.
extern OutputStream StandardError;

// The line end of this system's own text (LF on Linux, CR LF on Windows).
// The dialogue's lines end in CR LF whatever the system; everything else the
// client writes (help, messages, one-shot replies) ends its lines with this.
extern std::string_view const SystemLineEnd;

// Whether standard input was a terminal when the streams were opened.
bool StandardInputIsTerminal();

// Whether a person reads the messages as they type: standard input and
// standard error were both terminals (consoles) when the streams were opened.
bool PersonAtTerminal();

// Whether the end of input, typed at the terminal that also shows standard
// output, leaves the cursor behind the prompt: its key (Ctrl-D) echoes no
// line end.
bool EndOfInputKeepsPromptLine();

// From now on an LF alone also ends an input line, as Enter does at a
// terminal; a CR LF stays one line end.
void EndInputLinesAtLineFeed();

// When standard input is a terminal that no line editor reads: from now on
// Enter reaches the input as the terminal sends it (CR, LF or CR LF),
// whatever the terminal's own CR and LF settings. The terminal is given back
// as it was found when the process ends or is stopped.
void ReadTerminalLineEndsAsSent();

// True once a read or write on either standard stream has failed.
bool ConsoleFailed();

// After ConsoleFailed: one line on standard error that names the stream
// that failed first (output before input) and the system's reason, so that
// lost output is never only an exit code. Nothing when standard output's
// reader has gone, which a shell's pipeline means as "stop".
void ReportConsoleFailure();

// Decides how each stream treats its handle, from the handle's kind.
void OpenStandardStreams();

// Hands what is still buffered for standard output and standard error to
// the system. Safe to run more than once, and from the fault handler.
void CloseStandardStreams();

}  // namespace tarnek
