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
// Every typed byte reaches the line as it was typed, whatever the locale
// (see DecodeCharacter), and the terminal's modes are this file's to put
// back when a signal ends or stops the process: the library's own signal
// handling would pass the signal on to the whole process group.
//
// The library, the dynamic loader and the locale machinery need far more
// stack than the client's 16 KB (between 96 and 128 KB, measured), so every
// call into them runs on a stack of their own: static, and touched only in
// an interactive session. It is switched to through ucontext where the
// system has it, and is a thread's elsewhere (OnEditorStack).

#include "platform/LineEditor.h"

#include "platform/StandardStreams.h"
#include "platform/posix/HistoryFile.h"
#include "platform/posix/StopHandler.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/text/ProgramPrefix.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <span>

#include <dlfcn.h>
#include <locale.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#if TARNEK_HAVE_UCONTEXT
#include <ucontext.h>
#else
#include <pthread.h>
#endif

#if TARNEK_HAVE_HISTEDIT
#include <histedit.h>
#endif

namespace tarnek {

#if TARNEK_HAVE_HISTEDIT

namespace {

constexpr char const* LibraryName = "libedit.so.2";
constexpr int HistoryLines = 1000;

using PromptFunction = char* (*)(EditLine*);
using ReadFunction = int (*)(EditLine*, wchar_t*);

struct EditLibrary {
    EditLine* (*Init)(char const*, FILE*, FILE*, FILE*);
    int (*Set)(EditLine*, int, ...);
    int (*SetWide)(EditLine*, int, ...);
    wchar_t const* (*Gets)(EditLine*, int*);
    int (*Source)(EditLine*, char const*);
    void (*Resize)(EditLine*);
    History* (*HistoryInit)();
    int (*HistoryCall)(History*, HistEvent*, int, ...);
    HistoryW* (*WideHistoryInit)();
    int (*WideHistoryCall)(HistoryW*, HistEventW*, int, ...);
    LineInfoW const* (*Line)(EditLine*);
    int (*MoveCursor)(EditLine*, int);
    void (*DeleteBefore)(EditLine*, int);
    int (*Insert)(EditLine*, wchar_t const*);
};

constinit EditLibrary Library{};
constinit EditLine* Editor = nullptr;
// Where the editor writes, of the console it was given (OpenLineEditor).
constinit OutputStream* EditedOutput = nullptr;
constinit OutputStream* EditedError = nullptr;
// The editor recalls lines from a history of characters; the file keeps
// each line's bytes as typed, through a second history of bytes.
constinit HistoryW* Remembered = nullptr;
constinit HistEventW LastWideEvent{};
constinit History* Kept = nullptr;  // nullptr: nothing kept on disk
constinit HistEvent LastEvent{};
constinit char const* HistoryPath = nullptr;

// One line as characters, for the history; longer lines are not kept.
constinit std::array<wchar_t, 4096> LineCharacters{};

// The last edited line as bytes: the rest of it, then its CR LF, for the
// stream to take. A longer line is cut at the end of the array, far behind
// the 255 bytes that make a request; the stream tells that it was cut.
constinit std::array<char, 16 * 1024> LineBytes{};
constinit char const* LineLeft = nullptr;
constinit std::size_t LineBytesLeft = 0;
constinit std::size_t LineEndLeft = 0;
constexpr std::string_view LineEnd = "\r\n";

// What standard output has been given since its last line end, the prompt
// the editor shows next.
constinit std::array<char, 256> Prompt{};
constinit std::size_t PromptLength = 0;

alignas(16) constinit std::array<char, 512 * 1024> EditorStack{};
using EditorTask = void (*)();
constinit EditorTask EditorWork = nullptr;

#if TARNEK_HAVE_UCONTEXT
constinit ucontext_t CallerContext{};
constinit ucontext_t EditorContext{};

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
#else
void* RunEditorThread(void*) {
    EditorWork();
    return nullptr;
}

// The same without ucontext: `work` runs in a thread whose stack is the
// editor's, and the client's own thread waits for it with every signal
// blocked, so that a signal reaches the thread that edits, as it reaches
// the one thread where the stack is switched. Where no thread can be
// started, `work` runs on the caller's stack.
void OnEditorStack(EditorTask work) {
    EditorWork = work;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        work();
        return;
    }
    pthread_t editor;
    bool const started = ::pthread_attr_setstack(&attributes, EditorStack.data(), EditorStack.size()) == 0 &&
                         ::pthread_create(&editor, &attributes, RunEditorThread, nullptr) == 0;
    (void)::pthread_attr_destroy(&attributes);
    if (!started) {
        work();
        return;
    }
    sigset_t every;
    sigset_t before;
    ::sigfillset(&every);
    (void)::pthread_sigmask(SIG_BLOCK, &every, &before);
    (void)::pthread_join(editor, nullptr);
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
#endif

template <typename Function>
bool Resolve(void* library, char const* symbol, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, symbol));
    return function != nullptr;
}

// ---------------------------------------------------------------------------
// Typed bytes as characters. The library edits characters of the locale; a
// byte that begins none there (any byte from 0x80 in the C locale, a
// Latin-1 byte in a UTF-8 one) becomes the code point 0xDC00 plus the byte,
// a lone surrogate that no locale decodes to, and turns back into that byte
// when the line is handed on.

constexpr wchar_t FirstByteCode = 0xDC00;
constexpr wchar_t LastByteCode = 0xDCFF;

// Decodes the character at the start of `bytes` and returns the number of
// bytes it took; 0 when its end may still come, unless `complete`. What
// does not decode is its first byte alone.
std::size_t DecodeCharacter(std::string_view bytes, bool complete, wchar_t& character) {
    std::mbstate_t state{};
    wchar_t decoded = 0;
    std::size_t const used = std::mbrtowc(&decoded, bytes.data(), bytes.size(), &state);
    constexpr auto Incomplete = static_cast<std::size_t>(-2);
    if (used == Incomplete && !complete && bytes.size() < MB_CUR_MAX)
        return 0;
    if (used == Incomplete || used == static_cast<std::size_t>(-1) ||
        (decoded >= FirstByteCode && decoded <= LastByteCode)) {
        character = static_cast<wchar_t>(FirstByteCode + static_cast<unsigned char>(bytes[0]));
        return 1;
    }
    character = decoded;
    return used == 0 ? 1 : used;  // 0: the NUL byte
}

// Writes the bytes of `characters` into `bytes` and returns their number,
// or bytes.size() + 1 when they do not all fit.
std::size_t EncodeCharacters(std::wstring_view characters, std::span<char> bytes) {
    std::mbstate_t state{};
    std::size_t used = 0;
    for (wchar_t const c : characters) {
        std::array<char, MB_LEN_MAX> one{};
        std::size_t size = 1;
        if (c >= FirstByteCode && c <= LastByteCode)
            one[0] = static_cast<char>(c - FirstByteCode);
        else if (size = std::wcrtomb(one.data(), c, &state); size == static_cast<std::size_t>(-1))
            continue;  // not from a key (a binding's text the locale lacks): no typed byte
        if (used + size > bytes.size())
            return bytes.size() + 1;
        std::copy_n(one.data(), size, bytes.data() + used);
        used += size;
    }
    return used;
}

// Decodes the whole of `bytes` into LineCharacters, NUL behind; false when
// they do not fit.
bool DecodeLine(std::string_view bytes) {
    std::size_t count = 0;
    while (!bytes.empty()) {
        if (count + 1 == LineCharacters.size())
            return false;
        bytes.remove_prefix(DecodeCharacter(bytes, true, LineCharacters[count++]));
    }
    LineCharacters[count] = L'\0';
    return true;
}

// ---------------------------------------------------------------------------
// The terminal's modes. The library's own signal handling ends by sending
// the signal to the whole process group, so it stays off; these handlers
// put the terminal back instead and leave the rest to the signal's action.

// The terminal as it was found, read before the library first touched it
// (setting it up, the library already changes some of it): what is put back
// after every line and on every way out.
constinit termios CookedSettings{};
constinit termios EditSettings{};    // while a line is edited
// Set while the terminal may be set otherwise than found; CookedSettings is
// then complete.
constinit volatile std::sig_atomic_t EditingTerminal = 0;
constinit volatile std::sig_atomic_t WindowResized = 0;
constinit volatile std::sig_atomic_t RedrawLine = 0;

// Safe in a signal handler.
void RestoreTerminal() {
    if (EditingTerminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &CookedSettings);
}

void OnEditorSignal(int signal);

void CatchEditorSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = OnEditorSignal;
    // No SA_RESTART: a read of the terminal returns, so that a new size
    // or a continued process is seen at once.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    (void)ChangeSignalAction(signal, &action, nullptr);
}

// SIGTSTP, SIGQUIT, SIGCONT and SIGWINCH while the editor is open. Uses
// only calls that are safe in a signal handler, and gives the interrupted
// code its errno back.
void OnEditorSignal(int signal) {
    KeptErrno const interrupted;
    if (signal == SIGWINCH) {
        WindowResized = 1;
    } else if (signal == SIGCONT) {
        if (EditingTerminal) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &EditSettings);
            RedrawLine = 1;
        }
    } else {
        // The signal's own action (a stop, or the end with a core), with
        // the terminal as it was found; editing again once continued.
        RestoreTerminal();
        TakeDefaultAction(signal);
        CatchEditorSignal(signal);
        if (EditingTerminal) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &EditSettings);
            RedrawLine = 1;
        }
    }
}

void CatchEditorSignals() {
    for (int const signal : {SIGTSTP, SIGQUIT}) {
        struct sigaction inherited {};
        if (ChangeSignalAction(signal, nullptr, &inherited).Ok() && inherited.sa_handler == SIG_IGN)
            continue;
        CatchEditorSignal(signal);
    }
    CatchEditorSignal(SIGCONT);
    CatchEditorSignal(SIGWINCH);
}

// Acts on what the handlers noted, outside of them.
void CatchUpWithSignals(EditLine* editor) {
    if (WindowResized) {
        WindowResized = 0;
        Library.Resize(editor);
    }
    if (RedrawLine) {
        RedrawLine = 0;
        Library.Set(editor, EL_REFRESH);
    }
}

// Puts the terminal into editing mode: the library's own, but with CR and
// LF as typed, so that a CR LF can be one line end, and with no signal
// from the suspend key, so that Ctrl-V Ctrl-Z can reach the line (Ctrl-Z
// alone is bound to Suspend).
void EnterEditingMode() {
    EditingTerminal = 1;
    Library.Set(Editor, EL_PREP_TERM, 1);
    (void)TerminalSettings(STDIN_FILENO, EditSettings);
    EditSettings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    EditSettings.c_cc[VSUSP] = _POSIX_VDISABLE;
    (void)SetTerminalSettings(STDIN_FILENO, TCSANOW, EditSettings);
}

// Gives the terminal back exactly as it was found.
void LeaveEditingMode() {
    (void)SetTerminalSettings(STDIN_FILENO, TCSADRAIN, CookedSettings);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    EditingTerminal = 0;
}

// ---------------------------------------------------------------------------

// Bytes read from the terminal that do not yet make a character.
constinit std::array<char, MB_LEN_MAX> Undecoded{};
constinit std::size_t UndecodedCount = 0;
// The last byte read was a CR: an LF right behind it belongs to the same
// line end (a terminal that sends CR LF for Enter).
constinit bool AfterCarriageReturn = false;

// Takes the first character of Undecoded into `character`, unless its end
// may still come and not `complete`; true when taken.
bool TakeUndecoded(bool complete, wchar_t& character) {
    std::size_t const used = DecodeCharacter({Undecoded.data(), UndecodedCount}, complete, character);
    std::copy(Undecoded.begin() + static_cast<std::ptrdiff_t>(used),
              Undecoded.begin() + static_cast<std::ptrdiff_t>(UndecodedCount), Undecoded.begin());
    UndecodedCount -= used;
    return used > 0;
}

// A handle watched beside the terminal (OpenLineEditorWatching).
constinit NativeHandle WatchedHandle = -1;
constinit WatchedArrival WatchedArrived = nullptr;
constinit void* WatchedContext = nullptr;
constexpr std::string_view ClearLine = "\r\033[K";

// Shows what the watched handle's owner writes above the line being typed:
// the line is cleared, the owner writes through standard output with no
// prompt held back, and the library draws the prompt and the line again.
bool ShowArrival(EditLine* editor) {
    decltype(Prompt) const heldPrompt = Prompt;
    std::size_t const heldLength = PromptLength;
    PromptLength = 0;
    (void)WriteAll(STDOUT_FILENO, ClearLine);
    bool const goOn = WatchedArrived(WatchedContext);
    FlushOutput(*EditedOutput);
    // Bytes behind the last line end (a raw message) were held as a
    // prompt would be: they go out, and the line ends after them.
    if (PromptLength > 0) {
        (void)WriteAll(STDOUT_FILENO, {Prompt.data(), PromptLength});
        (void)WriteAll(STDOUT_FILENO, LineEnd);
    }
    Prompt = heldPrompt;
    PromptLength = heldLength;
    Library.Set(editor, EL_REFRESH);
    return goOn;
}

// Waits until a key can be read; meanwhile shows what arrives on the
// watched handle. False when its owner ends the line read.
bool AwaitKey(EditLine* editor) {
    if (WatchedHandle < 0)
        return true;
    for (;;) {
        pollfd watched[2]{{STDIN_FILENO, POLLIN, 0}, {WatchedHandle, POLLIN, 0}};
        // Without a time limit, nothing ready means a signal came.
        CallResult const ready = PollDescriptors(watched, 2, -1);
        if (ready.Failed())
            return true;  // the read below tells what is wrong
        if (ready.Value == 0) {
            CatchUpWithSignals(editor);
            continue;
        }
        if (watched[1].revents == 0)
            return true;
        if (!ShowArrival(editor))
            return false;
    }
}

// The library's character reader: 1 with the next character (or byte, see
// DecodeCharacter), 0 at the end of input, -1 when reading failed.
int ReadCharacter(EditLine* editor, wchar_t* character) {
    for (;;) {
        if (UndecodedCount > 0 && TakeUndecoded(false, *character))
            return 1;
        CatchUpWithSignals(editor);
        if (UndecodedCount == 0 && !AwaitKey(editor))
            return 0;
        char byte = 0;
        CallResult const got = ReadOnce(STDIN_FILENO, &byte, 1);
        if (got.Value == 1) {
            bool const endGoesOn = AfterCarriageReturn && byte == '\n';
            AfterCarriageReturn = byte == '\r';
            if (!endGoesOn)
                Undecoded[UndecodedCount++] = byte;
            continue;
        }
        if (got.Error == EINTR)
            continue;
        if (UndecodedCount > 0 && TakeUndecoded(true, *character))  // input ended inside a character
            return 1;
        return got.Failed() ? -1 : 0;
    }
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
    LineInfoW const* const line = Library.Line(editor);
    if (line->buffer == line->lastchar)
        return CC_EOF;
    if (line->cursor == line->lastchar)
        return CC_ERROR;
    Library.MoveCursor(editor, 1);
    Library.DeleteBefore(editor, 1);
    return CC_REFRESH;
}

// Ctrl-V: the next key goes into the line as it is (Ctrl-Z, which ends the
// session, Ctrl-C and Ctrl-\ included), as the terminal's own literal-next
// key has it without the editor.
unsigned char InsertNextKey(EditLine* editor, int) {
    termios literal = EditSettings;
    literal.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    (void)SetTerminalSettings(STDIN_FILENO, TCSANOW, literal);
    std::array<wchar_t, 2> key{};
    int const got = ReadCharacter(editor, key.data());
    (void)SetTerminalSettings(STDIN_FILENO, TCSANOW, EditSettings);
    if (got != 1)
        return CC_ERROR;
    if (key[0] != L'\0') {
        Library.Insert(editor, key.data());
        return CC_REFRESH;
    }
    // A NUL, which no inserted text can carry: a stand-in goes into the
    // line and becomes the NUL there (shown as ^@). The command is then the
    // bytes in front of it, as with the terminal's own literal-next key.
    if (Library.Insert(editor, L" ") != 0)
        return CC_ERROR;
    const_cast<wchar_t*>(Library.Line(editor)->cursor)[-1] = L'\0';
    return CC_REFRESH;
}

// Ctrl-Z alone: the terminal's suspend key, which the terminal leaves to
// the editor (see EnterEditingMode). Stops the process group as the
// terminal would; the SIGTSTP handler gives the terminal back meanwhile.
unsigned char Suspend(EditLine*, int) {
    (void)SendSignal(0, SIGTSTP);
    RedrawLine = 0;
    return CC_REDISPLAY;
}

// The file's lines are bytes; a multibyte locale would have the library
// read them as characters and write some back as other bytes.
template <typename Work>
void InBytes(Work work) {
    locale_t const bytes = ::newlocale(LC_CTYPE_MASK, "C", nullptr);
    locale_t const before = bytes != nullptr ? ::uselocale(bytes) : nullptr;
    work();
    if (bytes != nullptr) {
        ::uselocale(before);
        ::freelocale(bytes);
    }
}

// A line is kept unless it is empty or begins with a blank or a tab, so
// that a secret can be typed without being stored. `line` ends in a NUL;
// `bytes` are its bytes, nullptr when they were too many to keep.
void Remember(std::wstring_view line, char const* bytes) {
    if (line.empty() || line[0] == L' ' || line[0] == L'\t')
        return;
    Library.WideHistoryCall(Remembered, &LastWideEvent, H_ENTER, line.data());
    if (Kept == nullptr || bytes == nullptr)
        return;
    Library.HistoryCall(Kept, &LastEvent, H_ENTER, bytes);
    InBytes([] { Library.HistoryCall(Kept, &LastEvent, H_SAVE, HistoryPath); });
}

// The count the library returned for the last line: 0 at the end of input,
// -1 when reading failed.
constinit int EditedCount = 0;

void EditLine() {
    // The terminal goes into editing mode before the prompt is shown, so
    // that nothing typed after the prompt is echoed by the terminal too.
    EnterEditingMode();
    EditedCount = 0;
    wchar_t const* const edited = Library.Gets(Editor, &EditedCount);
    LeaveEditingMode();
    if (edited == nullptr || EditedCount <= 0) {
        EditedCount = EditedCount < 0 ? -1 : 0;
        return;
    }
    std::wstring_view line(edited, static_cast<std::size_t>(EditedCount));
    if (line.ends_with(L'\n'))
        line.remove_suffix(1);
    std::size_t length = EncodeCharacters(line, {LineBytes.data(), LineBytes.size() - 1});
    bool const whole = length < LineBytes.size();
    if (whole && line.size() < LineCharacters.size()) {
        std::copy(line.begin(), line.end(), LineCharacters.begin());
        LineCharacters[line.size()] = L'\0';
        LineBytes[length] = '\0';
        Remember({LineCharacters.data(), line.size()}, LineBytes.data());
    }
    if (!whole)
        length = LineBytes.size() - 1;
    LineLeft = LineBytes.data();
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
        if (EditedCount <= 0)
            return EditedCount;  // Ctrl-D on an empty line: end of input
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
                          Resolve(library, "el_wset", Library.SetWide) &&
                          Resolve(library, "el_wgets", Library.Gets) &&
                          Resolve(library, "el_source", Library.Source) &&
                          Resolve(library, "el_resize", Library.Resize) &&
                          Resolve(library, "history_init", Library.HistoryInit) &&
                          Resolve(library, "history", Library.HistoryCall) &&
                          Resolve(library, "history_winit", Library.WideHistoryInit) &&
                          Resolve(library, "history_w", Library.WideHistoryCall) &&
                          Resolve(library, "el_wline", Library.Line) &&
                          Resolve(library, "el_cursor", Library.MoveCursor) &&
                          Resolve(library, "el_deletestr", Library.DeleteBefore) &&
                          Resolve(library, "el_winsertstr", Library.Insert);
    if (!complete)
        ::dlclose(library);
    return complete;
}

void WriteProblem(std::string_view problem) {
    OutputStream& err = *EditedError;
    WriteText(err, ClientPrefix, 0);
    WriteText(err, "history not kept: ", 0);
    WriteText(err, problem, 0);
    WriteText(err, SystemLineEnd, 0);
    EndWrite(err);
}

// Opens the file's history and hands its lines, oldest first, to the
// editor's.
void LoadHistory(char const* path) {
    Kept = Library.HistoryInit();
    if (Kept == nullptr)
        return;
    HistoryPath = path;
    Library.HistoryCall(Kept, &LastEvent, H_SETSIZE, HistoryLines);
    InBytes([] { Library.HistoryCall(Kept, &LastEvent, H_LOAD, HistoryPath); });
    for (int found = Library.HistoryCall(Kept, &LastEvent, H_LAST); found != -1;
         found = Library.HistoryCall(Kept, &LastEvent, H_PREV))
        if (DecodeLine(LastEvent.str))
            Library.WideHistoryCall(Remembered, &LastWideEvent, H_ENTER, LineCharacters.data());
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
    Remembered = Library.WideHistoryInit();
    if (Editor == nullptr || Remembered == nullptr)
        return;
    Library.WideHistoryCall(Remembered, &LastWideEvent, H_SETSIZE, HistoryLines);
    Library.Set(Editor, EL_EDITOR, "emacs");
    Library.Set(Editor, EL_GETCFN, static_cast<ReadFunction>(ReadCharacter));
    Library.Set(Editor, EL_PROMPT, static_cast<PromptFunction>(ShowPrompt));
    Library.SetWide(Editor, EL_HIST, Library.WideHistoryCall, Remembered);
    Library.Set(Editor, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    Library.Set(Editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
    // There is nothing to complete: a tab is a tab, as without the editor.
    Library.Set(Editor, EL_BIND, "^I", "ed-insert", nullptr);
    Library.Set(Editor, EL_ADDFN, "tarnek-end-or-delete", "end of input on an empty line, else delete a character",
                EndInputOrDelete);
    Library.Set(Editor, EL_BIND, "^D", "tarnek-end-or-delete", nullptr);
    Library.Set(Editor, EL_ADDFN, "tarnek-insert-next", "insert the next key as it is", InsertNextKey);
    Library.Set(Editor, EL_BIND, "^V", "tarnek-insert-next", nullptr);
    Library.Set(Editor, EL_ADDFN, "tarnek-suspend", "suspend, as the terminal's Ctrl-Z", Suspend);
    Library.Set(Editor, EL_BIND, "^Z", "tarnek-suspend", nullptr);
    Library.Source(Editor, nullptr);  // ~/.editrc, or $EDITRC

    if (OpeningKeepsHistory) {
        std::string_view problem;
        if (char const* const path = OpenHistoryFile(OpeningPipeName, problem); path != nullptr)
            LoadHistory(path);
        else if (!problem.empty())
            WriteProblem(problem);
    }
    CatchEditorSignals();
    Opened = true;
}

}  // namespace

void OpenLineEditor(EditorConsole console, std::string_view pipeName, bool keepHistory) {
    if (!StandardInputIsTerminal() || ::isatty(STDOUT_FILENO) != 1)
        return;
    EditedOutput = &console.Output;
    EditedError = &console.Error;
    OpeningPipeName = pipeName;
    OpeningKeepsHistory = keepHistory;
    // The terminal as found, before the library sets itself up on it; put
    // back as soon as it has, and whenever a signal ends the process.
    if (TerminalSettings(STDIN_FILENO, CookedSettings).Failed())
        return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    EditingTerminal = 1;
    SetStopCleanup(RestoreTerminal);
    OnEditorStack(OpenEditor);
    LeaveEditingMode();
    if (!Opened)
        return;
    FlushOutput(console.Output);
    console.Output.Write = WriteKeepingPrompt;
    console.Input.Read = ReadEditedLine;
    // Every line arrives with its CR LF.
    console.Input.FromTerminal = false;
}

bool OpenLineEditorWatching(EditorConsole console, std::string_view pipeName, bool keepHistory, NativeHandle handle,
                            WatchedArrival arrived, void* context) {
    OpenLineEditor(console, pipeName, keepHistory);
    if (!Opened)
        return false;
    WatchedHandle = handle;
    WatchedArrived = arrived;
    WatchedContext = context;
    return true;
}

#else

// Built without the library's header: the terminal is read plainly.
void OpenLineEditor(EditorConsole, std::string_view, bool) {}

bool OpenLineEditorWatching(EditorConsole, std::string_view, bool, NativeHandle, WatchedArrival, void*) {
    return false;
}

#endif

}  // namespace tarnek
