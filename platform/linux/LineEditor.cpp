// Line editing with libedit, loaded at run time and only for a person at a
// terminal: a session fed from a file or a pipe never loads it, and a
// machine without it reads the terminal plainly.
//
// The library draws the whole line the user edits, the prompt included, so
// the prompt must reach it rather than the terminal: while the editor is
// open, standard output keeps back whatever follows its last line end and
// the editor shows that as its prompt. What the terminal finally shows is
// byte for byte what it would show without the editor.
//
// The library, the dynamic loader and the locale machinery need far more
// stack than the client's 16 KB (between 96 and 128 KB, measured), so every
// call into them runs on a stack of their own: static, and touched only in
// an interactive session.

#include "platform/LineEditor.h"

#include "platform/StandardStreams.h"
#include "platform/linux/HistoryFile.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/Transfer.h"

#include <array>
#include <clocale>
#include <cstdio>

#include <dlfcn.h>
#include <ucontext.h>
#include <unistd.h>

#if TARNEK_HAVE_HISTEDIT
#include <histedit.h>
#endif

namespace tarnek {

#if TARNEK_HAVE_HISTEDIT

namespace {

constexpr char const* LibraryName = "libedit.so.2";
constexpr int HistoryLines = 1000;

using PromptFunction = char* (*)(EditLine*);

struct EditLibrary {
    EditLine* (*Init)(char const*, FILE*, FILE*, FILE*);
    int (*Set)(EditLine*, int, ...);
    char const* (*Gets)(EditLine*, int*);
    int (*Source)(EditLine*, char const*);
    History* (*HistoryInit)();
    int (*HistoryCall)(History*, HistEvent*, int, ...);
    LineInfo const* (*Line)(EditLine*);
    int (*MoveCursor)(EditLine*, int);
    void (*DeleteBefore)(EditLine*, int);
};

constinit EditLibrary Library{};
constinit EditLine* Editor = nullptr;
constinit History* Remembered = nullptr;
constinit HistEvent LastEvent{};
constinit char const* HistoryPath = nullptr;  // nullptr: keep nothing on disk

// The rest of the last edited line, then its CR LF, for the stream to take.
constinit char const* LineLeft = nullptr;
constinit std::size_t LineBytesLeft = 0;
constinit std::size_t LineEndLeft = 0;
constexpr std::string_view LineEnd = "\r\n";

// What standard output has been given since its last line end, the prompt
// the editor shows next.
constinit std::array<char, 256> Prompt{};
constinit std::size_t PromptLength = 0;

alignas(16) constinit std::array<char, 512 * 1024> EditorStack{};
constinit ucontext_t CallerContext{};
constinit ucontext_t EditorContext{};
using EditorTask = void (*)();
constinit EditorTask EditorWork = nullptr;

void RunEditorWork() {
    EditorWork();
}

// Runs `work` on the editor's stack and returns once it is done. Not
// reentrant: no `work` calls it again.
void OnEditorStack(EditorTask work) {
    EditorWork = work;
    ::getcontext(&EditorContext);
    EditorContext.uc_stack.ss_sp = EditorStack.data();
    EditorContext.uc_stack.ss_size = EditorStack.size();
    EditorContext.uc_link = &CallerContext;
    ::makecontext(&EditorContext, RunEditorWork, 0);
    ::swapcontext(&CallerContext, &EditorContext);
}

template <typename Function>
bool Resolve(void* library, char const* symbol, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, symbol));
    return function != nullptr;
}

char* ShowPrompt(EditLine*) {
    return Prompt.data();
}

// Standard output's write operation while the editor is open.
std::ptrdiff_t WriteKeepingPrompt(NativeHandle handle, char const* bytes, std::size_t size) {
    std::string_view const text(bytes, size);
    std::size_t const lineEnd = text.rfind('\n');
    std::size_t const shown = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
    if (shown > 0) {
        if (WriteAll(handle, {Prompt.data(), PromptLength}).Failed() || WriteAll(handle, {bytes, shown}).Failed())
            return -1;
        PromptLength = 0;
    }
    for (char const c : std::string_view(bytes + shown, size - shown)) {
        // A prompt longer than any we write goes out as plain text.
        if (PromptLength + 1 == Prompt.size()) {
            if (WriteAll(handle, {Prompt.data(), PromptLength}).Failed())
                return -1;
            PromptLength = 0;
        }
        Prompt[PromptLength++] = c;
    }
    Prompt[PromptLength] = '\0';
    return static_cast<std::ptrdiff_t>(size);
}

// Ctrl-D: on an empty line the end of input, shown as nothing, as the
// terminal shows it without the editor (the library's own binding would
// show "^D"); elsewhere it deletes the character under the cursor.
unsigned char EndInputOrDelete(EditLine* editor, int) {
    LineInfo const* const line = Library.Line(editor);
    if (line->buffer == line->lastchar)
        return CC_EOF;
    if (line->cursor == line->lastchar)
        return CC_ERROR;
    Library.MoveCursor(editor, 1);
    Library.DeleteBefore(editor, 1);
    return CC_REFRESH;
}

// A line is kept unless it is empty or begins with a blank or a tab, so
// that a secret can be typed without being stored.
void Remember(char const* line, std::size_t length) {
    if (length == 0 || line[0] == ' ' || line[0] == '\t')
        return;
    Library.HistoryCall(Remembered, &LastEvent, H_ENTER, line);
    if (HistoryPath != nullptr)
        Library.HistoryCall(Remembered, &LastEvent, H_SAVE, HistoryPath);
}

// The last line the library returned, and its count (0 at the end of
// input, -1 when reading failed).
constinit char const* EditedLine = nullptr;
constinit int EditedCount = 0;

void EditLine() {
    // The terminal goes into editing mode before the prompt is shown, so
    // that nothing typed after the prompt is echoed by the terminal too.
    Library.Set(Editor, EL_PREP_TERM, 1);
    EditedCount = 0;
    EditedLine = Library.Gets(Editor, &EditedCount);
    if (EditedLine == nullptr || EditedCount <= 0)
        return;
    auto length = static_cast<std::size_t>(EditedCount);
    if (EditedLine[length - 1] == '\n')
        --length;
    Remember(EditedLine, length);
    LineLeft = EditedLine;
    LineBytesLeft = length;
    LineEndLeft = LineEnd.size();
}

// Standard input's read operation while the editor is open: one edited
// line per call to the library, handed out in pieces as the stream asks.
std::ptrdiff_t ReadEditedLine(NativeHandle, char* bytes, std::size_t size) {
    if (LineBytesLeft == 0 && LineEndLeft == 0) {
        OnEditorStack(EditLine);
        PromptLength = 0;
        Prompt[0] = '\0';
        if (EditedLine == nullptr || EditedCount <= 0)
            return EditedCount < 0 ? -1 : 0;  // Ctrl-D on an empty line: end of input
    }
    std::size_t given = 0;
    for (; given < size && LineBytesLeft > 0; ++given, --LineBytesLeft)
        bytes[given] = *LineLeft++;
    for (; given < size && LineBytesLeft == 0 && LineEndLeft > 0; ++given, --LineEndLeft)
        bytes[given] = LineEnd[LineEnd.size() - LineEndLeft];
    return static_cast<std::ptrdiff_t>(given);
}

bool LoadLibrary() {
    void* const library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    bool const complete = Resolve(library, "el_init", Library.Init) && Resolve(library, "el_set", Library.Set) &&
                          Resolve(library, "el_gets", Library.Gets) &&
                          Resolve(library, "el_source", Library.Source) &&
                          Resolve(library, "history_init", Library.HistoryInit) &&
                          Resolve(library, "history", Library.HistoryCall) &&
                          Resolve(library, "el_line", Library.Line) &&
                          Resolve(library, "el_cursor", Library.MoveCursor) &&
                          Resolve(library, "el_deletestr", Library.DeleteBefore);
    if (!complete)
        ::dlclose(library);
    return complete;
}

void WriteProblem(std::string_view problem) {
    WriteText(StandardError, "tarnek: history not kept: ", 0);
    WriteText(StandardError, problem, 0);
    WriteText(StandardError, SystemLineEnd, 0);
    EndWrite(StandardError);
}

// What OpenEditor works on, and whether it succeeded.
constinit std::string_view OpeningPipeName{};
constinit bool OpeningKeepsHistory = false;
constinit bool Opened = false;

void OpenEditor() {
    if (!LoadLibrary())
        return;
    // The library reads multibyte characters by the user's locale.
    std::setlocale(LC_CTYPE, "");
    Editor = Library.Init("tarnek", stdin, stdout, stderr);
    Remembered = Library.HistoryInit();
    if (Editor == nullptr || Remembered == nullptr)
        return;
    Library.HistoryCall(Remembered, &LastEvent, H_SETSIZE, HistoryLines);
    Library.Set(Editor, EL_EDITOR, "emacs");
    // Ctrl-C and the other signals act as without the editor, after the
    // library has given the terminal its settings back.
    Library.Set(Editor, EL_SIGNAL, 1);
    Library.Set(Editor, EL_PROMPT, static_cast<PromptFunction>(ShowPrompt));
    Library.Set(Editor, EL_HIST, Library.HistoryCall, Remembered);
    Library.Set(Editor, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    Library.Set(Editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
    // There is nothing to complete: a tab is a tab, as without the editor.
    Library.Set(Editor, EL_BIND, "^I", "ed-insert", nullptr);
    Library.Set(Editor, EL_ADDFN, "tarnek-end-or-delete", "end of input on an empty line, else delete a character",
                EndInputOrDelete);
    Library.Set(Editor, EL_BIND, "^D", "tarnek-end-or-delete", nullptr);
    Library.Source(Editor, nullptr);  // ~/.editrc, or $EDITRC

    if (OpeningKeepsHistory) {
        std::string_view problem;
        HistoryPath = OpenHistoryFile(OpeningPipeName, problem);
        if (HistoryPath != nullptr)
            Library.HistoryCall(Remembered, &LastEvent, H_LOAD, HistoryPath);
        else if (!problem.empty())
            WriteProblem(problem);
    }
    Opened = true;
}

}  // namespace

void OpenLineEditor(std::string_view pipeName, bool keepHistory) {
    if (!StandardInputIsTerminal() || ::isatty(STDOUT_FILENO) != 1)
        return;
    OpeningPipeName = pipeName;
    OpeningKeepsHistory = keepHistory;
    OnEditorStack(OpenEditor);
    if (!Opened)
        return;
    FlushOutput(StandardOutput);
    StandardOutput.Write = WriteKeepingPrompt;
    StandardInput.Read = ReadEditedLine;
    // Every line arrives with its CR LF.
    StandardInput.FromTerminal = false;
}

#else

// Built without the library's header: the terminal is read plainly.
void OpenLineEditor(std::string_view, bool) {}

#endif

}  // namespace tarnek
