// tarnek-test-program.exe: what the Windows end-to-end runs start, under
// Wine, where a test on Linux would use /bin/sh. Each mode reads the whole
// request from standard input first (as a program run by --exec should),
// then acts; bytes pass through unchanged (no text-mode translation).
//
//   args ARG...        reply "[ARG]" for each argument, as this program
//                      received them (the C run-time splits by the rules of
//                      CommandLineToArgvW)
//   reply HEX [CODE]   reply the bytes HEX spells, then exit with CODE (0)
//   reply-unread HEX   the same without reading the request
//   record LOG         append the request and a NUL to the file LOG, echo it
//   refuse WORD        exit 1 without a reply if the request is WORD, else
//                      reply "ok"
//   sleep              never end
//   spawn              start "linger" with our standard output, reply its
//                      process id, exit 0
//   alive              reply "alive" if the process whose id is the request
//                      still runs, else "gone"
//   linger             never end (the program "spawn" starts)
//   pid-then-sleep LOG write our process id to the file LOG, then never end
//   hold N NAME        connect N times to the pipe NAME, print "held N\n"
//                      (the number that succeeded), and keep the connections
//                      until standard input ends
//   chatter N NAME     connect N times to the pipe NAME, send the request
//                      "chatter" on each, print "chatting N\n" (the number
//                      that connected), then write one byte a tenth of a
//                      second to each until the server ends that
//                      connection; after one second, read each reply and
//                      print "replied K\n" (the number that came); once the
//                      server has ended all, print "dropped N\n". Ends when
//                      standard input ends.
//   own NAME           create the pipe NAME with no limit on its instances,
//                      print "owned\n", and keep it until standard input ends
//   launch HEX         run the exact command line HEX spells, with our
//                      standard handles, and exit with its exit code; it
//                      ends with us (a job object; what it starts does
//                      not). Wine writes a command
//                      line of its own from Unix arguments; this is how a
//                      test gives a program the very text it means.
//   launch HEX FILE    the same, and once FILE exists, make the program
//                      fault: a thread of ours in it jumps to address 1
//   bytepipe NAME COUNT SIZE
//                      serve the pipe NAME in byte mode, as many services
//                      do: print "serving\n", then for each of COUNT clients
//                      read up to the first LF and answer "got " and that
//                      line, filled up with '.' to SIZE bytes, then
//                      disconnect (a client that sends nothing is not
//                      counted); exit 0 after the last
//   bytepipe-request NAME SIZE
//                      serve NAME in byte mode to one client that sends
//                      SIZE bytes (1 or more): print "serving\n", read
//                      them, answer "got SIZE same" when they are the
//                      request pattern (tests/support/RequestPattern.h),
//                      "got N differ" otherwise, then disconnect; exit 0
//   session NAME       serve the message-mode pipe NAME to one client for
//                      as long as it stays: print "serving\n", answer each
//                      request message "N:REQUEST" (N counts the requests
//                      of the connection), and once the client has gone
//                      print "served N\n" and exit 0
//   bytesession NAME   the same in byte mode: each request is the bytes up
//                      to an LF, answered "N:" and then, 50 ms later,
//                      the request with its LF
//   bytepipe-hold NAME serve NAME in byte mode to one client: answer
//                      "partial" and never disconnect
//   await NAME         wait up to ten seconds until the pipe NAME has an
//                      instance free for a client; exit 0 once it has,
//                      1 if it has none by then
//   version FILE       write the version resource of the program FILE as
//                      Windows reads it: "FileVersion=...", then
//                      ProductName, FileDescription and the fixed file
//                      version (a.b.c.d), one line each; exit 1 without one
//   reply-size         reply as many bytes of the reply pattern as the
//                      request says in decimal digits
//   flood N NAME SIZE  connect N times to the message-mode pipe NAME, one
//                      after the other, and send SIZE bytes on each as one
//                      message; print "flooded N\n" (the number that
//                      connected)
//   system-message CODE
//                      print the system's own message for the error CODE
//                      (FormatMessage), as the system words it
//   serve KIND NAME COUNT SIZE [WAY,...]
//                      serve the pipe NAME in KIND "message" or "byte"
//                      mode: print "serving\n", then for each of COUNT
//                      clients read the request (one message, or bytes up
//                      to the first LF) and answer with SIZE bytes of the
//                      reply pattern (tests/support/ReplyPattern.h) as one
//                      write, then disconnect once the client has read it;
//                      a client that sends nothing is not counted; exit 0
//                      after the last. WAY changes that:
//                        before   write the answer before reading
//                        one      one instance at a time: the next is made
//                                 only after the current one is served and
//                                 closed, and a tenth of a second later
//                        slow     wait half a second before answering
//                        refuse   answer nothing: disconnect at once
//                        hold     after answering, never disconnect
//                        endless  after answering, write the pattern again
//                                 and again until the client leaves
//                        pieces   answer in two halves with a write of
//                                 nothing and a pause of 0.3 s between them

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <windows.h>

#include "platform/windows/calls/Transfer.h"
#include "tests/support/ReplyPattern.h"
#include "tests/support/RequestPattern.h"
#include "platform/windows/calls/SystemCall.h"
#include "platform/windows/calls/UniqueHandle.h"

namespace {

using tarnek::UniqueHandle;

std::string ReadAll(HANDLE from) {
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    return bytes;
}

void Reply(std::string_view bytes) {
    (void)tarnek::WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

std::string FromHex(std::string_view hex) {
    auto const digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return bytes;
}

int Spawn() {
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, sizeof self) == 0)
        return 2;
    std::string commandLine = "\"" + std::string(self) + "\" linger";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return 2;
    UniqueHandle const process(started.hProcess);
    UniqueHandle const thread(started.hThread);
    Reply(std::to_string(started.dwProcessId));
    return 0;
}

int Own(char const* name) {
    UniqueHandle const pipe(CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                             PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    if (!pipe)
        return 2;
    Reply("owned\n");
    (void)ReadAll(GetStdHandle(STD_INPUT_HANDLE));
    return 0;
}

int Hold(int count, char const* name) {
    std::vector<UniqueHandle> held;
    for (int i = 0; i < count; ++i) {
        UniqueHandle pipe(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe)
            held.push_back(std::move(pipe));
    }
    Reply("held " + std::to_string(held.size()) + "\n");
    (void)ReadAll(GetStdHandle(STD_INPUT_HANDLE));
    return 0;
}

// The connections a client that never stops writing holds, and how the
// server ends them: each write that fails has found its connection ended.
// After a second of writing, each connection's reply is read, if it is
// there, and the count of replies that came is printed.
DWORD WINAPI KeepWriting(void* context) {
    auto& open = *static_cast<std::vector<UniqueHandle>*>(context);
    std::size_t const connected = open.size();
    for (int round = 1; !open.empty(); ++round) {
        Sleep(100);
        for (std::size_t i = open.size(); i-- > 0;) {
            DWORD put = 0;
            if (WriteFile(open[i].Get(), "x", 1, &put, nullptr))
                continue;
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (round != 10)
            continue;
        int replied = 0;
        for (UniqueHandle const& pipe : open) {
            char reply[16];
            DWORD waiting = 0;
            DWORD got = 0;
            if (PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
                ReadFile(pipe.Get(), reply, sizeof reply, &got, nullptr) && std::string_view(reply, got) == "chatter")
                ++replied;
        }
        Reply("replied " + std::to_string(replied) + "\n");
    }
    Reply("dropped " + std::to_string(connected) + "\n");
    return 0;
}

int Chatter(int count, char const* name) {
    std::vector<UniqueHandle> open;
    for (int i = 0; i < count; ++i) {
        UniqueHandle pipe(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        DWORD put = 0;
        if (pipe && WriteFile(pipe.Get(), "chatter", 7, &put, nullptr))
            open.push_back(std::move(pipe));
    }
    Reply("chatting " + std::to_string(open.size()) + "\n");
    UniqueHandle const writer(CreateThread(nullptr, 0, KeepWriting, &open, 0, nullptr));
    if (!writer)
        return 2;
    // Standard input ends the program at once, whatever the writer is doing.
    (void)ReadAll(GetStdHandle(STD_INPUT_HANDLE));
    ExitProcess(0);
}

// Starts a thread in `process` whose first instruction is at address 1,
// which is no code: an access violation nobody in that thread handles.
void InjectFault(HANDLE process, char const* trigger) {
    for (int waited = 0; GetFileAttributesA(trigger) == INVALID_FILE_ATTRIBUTES && waited < 20000; waited += 20)
        Sleep(20);
    auto const nowhere = reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<std::uintptr_t>(1));
    UniqueHandle const thread(CreateRemoteThread(process, nullptr, 0, nowhere, nullptr, 0, nullptr));
}

HANDLE BytePipeInstance(char const* name) {
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

int ServeBytes(char const* name, int count, std::size_t size, bool hold) {
    UniqueHandle pipe(BytePipeInstance(name));
    if (!pipe)
        return 2;
    Reply("serving\n");
    for (int served = 0; served < count;) {
        if (!ConnectNamedPipe(pipe.Get(), nullptr) && tarnek::LastError() != ERROR_PIPE_CONNECTED)
            return 3;
        // The next client finds an instance waiting while this one is served.
        UniqueHandle next(BytePipeInstance(name));
        std::string line;
        char byte = 0;
        DWORD got = 0;
        while (line.find('\n') == std::string::npos && ReadFile(pipe.Get(), &byte, 1, &got, nullptr) && got == 1)
            line.push_back(byte);
        // A client that looked and left (CallNamedPipeA finding byte mode)
        // is no client served.
        if (!line.empty()) {
            std::string answer = hold ? "partial" : "got " + line;
            if (answer.size() < size)
                answer.append(size - answer.size(), '.');
            (void)tarnek::WriteAll(pipe.Get(), answer);
            if (hold)
                Sleep(INFINITE);
            FlushFileBuffers(pipe.Get());
            ++served;
        }
        DisconnectNamedPipe(pipe.Get());
        pipe = std::move(next);
    }
    return 0;
}

// One client that sends `size` bytes, checked against the request pattern.
// A client that looks and leaves first (CallNamedPipeA finding byte mode)
// sends nothing and is not the one.
int ServeRequest(char const* name, std::size_t size) {
    UniqueHandle pipe(BytePipeInstance(name));
    if (!pipe)
        return 2;
    Reply("serving\n");
    for (;;) {
        if (!ConnectNamedPipe(pipe.Get(), nullptr) && tarnek::LastError() != ERROR_PIPE_CONNECTED)
            return 3;
        UniqueHandle next(BytePipeInstance(name));
        std::string request;
        std::string piece(1 << 16, '\0');
        DWORD got = 0;
        while (request.size() < size &&
               ReadFile(pipe.Get(), piece.data(), static_cast<DWORD>(std::min(piece.size(), size - request.size())),
                        &got, nullptr) &&
               got > 0)
            request.append(piece.data(), got);
        if (!request.empty()) {
            bool const same = request == tarnek::test::RequestPattern(size);
            (void)tarnek::WriteAll(pipe.Get(),
                                   "got " + std::to_string(request.size()) + (same ? " same" : " differ"));
            FlushFileBuffers(pipe.Get());
            DisconnectNamedPipe(pipe.Get());
            return 0;
        }
        DisconnectNamedPipe(pipe.Get());
        pipe = std::move(next);
    }
}

struct ServeWay {
    bool Message = false;
    bool Before = false;
    bool OneInstance = false;
    bool Slow = false;
    bool Refuse = false;
    bool Hold = false;
    bool Endless = false;
    bool Pieces = false;
};

// The answer as one write, or in two halves with a write of nothing and a
// pause between them.
bool Answer(HANDLE pipe, std::string_view answer, bool pieces) {
    if (!pieces)
        return tarnek::WriteAll(pipe, answer) == ERROR_SUCCESS;
    DWORD put = 0;
    std::size_t const half = answer.size() / 2;
    if (tarnek::WriteAll(pipe, answer.substr(0, half)) != ERROR_SUCCESS || !WriteFile(pipe, "", 0, &put, nullptr))
        return false;
    Sleep(300);
    return tarnek::WriteAll(pipe, answer.substr(half)) == ERROR_SUCCESS;
}

HANDLE ServedInstance(char const* name, bool message) {
    DWORD const type = message ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, type | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0,
                            nullptr);
}

// One request: a whole message, or the bytes up to the first LF. Empty when
// the client left without sending one.
std::string ReadRequest(HANDLE pipe, bool message) {
    std::string request;
    char chunk[512];
    DWORD got = 0;
    if (!message) {
        while (request.find('\n') == std::string::npos && ReadFile(pipe, chunk, 1, &got, nullptr) && got == 1)
            request.push_back(chunk[0]);
        return request;
    }
    for (;;) {
        BOOL const whole = ReadFile(pipe, chunk, sizeof chunk, &got, nullptr);
        request.append(chunk, got);
        if (whole)
            return request;
        if (tarnek::LastError() != ERROR_MORE_DATA)
            return {};
    }
}

// One client's session: each request (a message; in byte mode, the bytes
// up to an LF) is answered "N:REQUEST", N counting the requests of the
// connection, until the client disconnects; then "served N\n" (on standard
// output) and exit 0. In byte mode the answer goes out in two writes, a
// moment apart, so that only a frame tells where it ends.
int ServeSession(char const* name, bool message) {
    UniqueHandle pipe(ServedInstance(name, message));
    if (!pipe)
        return 2;
    Reply("serving\n");
    if (!ConnectNamedPipe(pipe.Get(), nullptr) && tarnek::LastError() != ERROR_PIPE_CONNECTED)
        return 3;
    int count = 0;
    for (;;) {
        std::string const request = ReadRequest(pipe.Get(), message);
        if (request.empty() || (!message && request.back() != '\n'))
            break;  // the client has gone (the test sends no empty request)
        std::string const number = std::to_string(++count) + ":";
        std::string const whole = number + request;
        std::string_view const first = message ? std::string_view(whole) : std::string_view(number);
        DWORD written = 0;
        if (!WriteFile(pipe.Get(), first.data(), static_cast<DWORD>(first.size()), &written, nullptr))
            break;
        if (message)
            continue;
        Sleep(50);
        if (!WriteFile(pipe.Get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr))
            break;
    }
    Reply("served " + std::to_string(count) + "\n");
    return 0;
}

int Serve(char const* name, int count, std::size_t size, ServeWay const& way) {
    std::string const answer = tarnek::test::ReplyPattern(size);
    UniqueHandle pipe(ServedInstance(name, way.Message));
    if (!pipe)
        return 2;
    Reply("serving\n");
    for (int served = 0; served < count;) {
        if (!ConnectNamedPipe(pipe.Get(), nullptr) && tarnek::LastError() != ERROR_PIPE_CONNECTED)
            return 3;
        UniqueHandle next;
        if (!way.OneInstance)
            next.Reset(ServedInstance(name, way.Message));
        bool answered = way.Before && !way.Refuse && Answer(pipe.Get(), answer, way.Pieces);
        if (std::string const request = ReadRequest(pipe.Get(), way.Message); !request.empty()) {
            ++served;
            if (way.Slow)
                Sleep(500);
            if (!answered && !way.Refuse)
                answered = Answer(pipe.Get(), answer, way.Pieces);
            while (answered && way.Endless && tarnek::WriteAll(pipe.Get(), answer) == ERROR_SUCCESS) {
            }
            if (way.Hold)
                Sleep(INFINITE);
            // Disconnecting throws away what the client has not read yet.
            if (answered)
                FlushFileBuffers(pipe.Get());
        }
        DisconnectNamedPipe(pipe.Get());
        if (way.OneInstance) {
            pipe.Reset();
            Sleep(100);
            next.Reset(ServedInstance(name, way.Message));
        }
        if (!next)
            return 2;
        pipe = std::move(next);
    }
    return 0;
}

int Launch(std::string commandLine, char const* faultTrigger) {
    UniqueHandle const job(CreateJobObjectA(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Only the program itself is ours to end: what it starts is left to it
    // (silent breakaway), so that a server's own job object is put to the test.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!job || !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return 125;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &started))
        return 126;
    UniqueHandle const process(started.hProcess);
    UniqueHandle const thread(started.hThread);
    if (!AssignProcessToJobObject(job.Get(), process.Get())) {
        TerminateProcess(process.Get(), 127);
        return 127;
    }
    ResumeThread(thread.Get());
    if (faultTrigger != nullptr)
        InjectFault(process.Get(), faultTrigger);
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(process.Get(), &code);
    return static_cast<int>(code);
}

}  // namespace

// The version resource of `file` as GetFileVersionInfo reads it.
static int ShowVersion(char const* file) {
    DWORD const size = GetFileVersionInfoSizeA(file, nullptr);
    if (size == 0)
        return 1;
    std::string info(size, '\0');
    if (!GetFileVersionInfoA(file, 0, size, info.data()))
        return 1;
    std::string shown;
    for (char const* name : {"FileVersion", "ProductName", "FileDescription"}) {
        void* value = nullptr;
        UINT length = 0;
        std::string const path = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0)
            return 1;
        shown += std::string(name) + "=" + static_cast<char const*>(value) + "\n";
    }
    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return 1;
    auto const* version = static_cast<VS_FIXEDFILEINFO const*>(fixed);
    shown += "Fixed=" + std::to_string(HIWORD(version->dwFileVersionMS)) + "." +
             std::to_string(LOWORD(version->dwFileVersionMS)) + "." +
             std::to_string(HIWORD(version->dwFileVersionLS)) + "." +
             std::to_string(LOWORD(version->dwFileVersionLS)) + "\n";
    Reply(shown);
    return 0;
}

int main(int argc, char** argv) {
    std::string_view const mode = argc > 1 ? argv[1] : "";
    if (mode == "linger" || mode == "sleep")
        Sleep(INFINITE);
    if (mode == "pid-then-sleep" && argc == 3) {
        {
            UniqueHandle const log(CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!log)
                return 2;
            (void)tarnek::WriteAll(log.Get(), std::to_string(GetCurrentProcessId()));
        }
        Sleep(INFINITE);
    }
    if (mode == "launch" && (argc == 3 || argc == 4))
        return Launch(FromHex(argv[2]), argc == 4 ? argv[3] : nullptr);
    if (mode == "chatter" && argc == 4)
        return Chatter(std::atoi(argv[2]), argv[3]);
    if (mode == "own" && argc == 3)
        return Own(argv[2]);
    if (mode == "hold" && argc == 4)
        return Hold(std::atoi(argv[2]), argv[3]);

    if (mode == "bytepipe" && argc == 5)
        return ServeBytes(argv[2], std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10), false);
    if (mode == "version" && argc == 3)
        return ShowVersion(argv[2]);
    if (mode == "await" && argc == 3) {
        // A pipe between two instances does not exist at all, and the wait
        // then fails at once: ask again until one is made.
        for (int tries = 0; tries < 1000; ++tries) {
            if (WaitNamedPipeA(argv[2], 1))
                return 0;
            Sleep(10);
        }
        return 1;
    }
    if (mode == "bytepipe-request" && argc == 4)
        return ServeRequest(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (mode == "session" && argc == 3)
        return ServeSession(argv[2], true);
    if (mode == "bytesession" && argc == 3)
        return ServeSession(argv[2], false);
    if (mode == "bytepipe-hold" && argc == 3)
        return ServeBytes(argv[2], 1, 0, true);
    if (mode == "flood" && argc == 5) {
        std::string const message(std::strtoul(argv[4], nullptr, 10), 'x');
        int connected = 0;
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            UniqueHandle const pipe(
                CreateFileA(argv[3], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            DWORD put = 0;
            if (pipe)
                ++connected;
            if (pipe)
                (void)WriteFile(pipe.Get(), message.data(), static_cast<DWORD>(message.size()), &put, nullptr);
        }
        Reply("flooded " + std::to_string(connected) + "\n");
        return 0;
    }
    if (mode == "system-message" && argc == 3) {
        char text[512];
        DWORD const length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                            std::strtoul(argv[2], nullptr, 10), 0, text, sizeof text, nullptr);
        Reply({text, length});
        return length > 0 ? 0 : 1;
    }
    if (mode == "serve" && (argc == 6 || argc == 7)) {
        ServeWay way;
        way.Message = std::string_view(argv[2]) == "message";
        std::string_view const ways = argc == 7 ? argv[6] : "";
        auto const has = [&](std::string_view word) {
            return ("," + std::string(ways) + ",").find("," + std::string(word) + ",") != std::string::npos;
        };
        way.Before = has("before");
        way.OneInstance = has("one");
        way.Slow = has("slow");
        way.Refuse = has("refuse");
        way.Hold = has("hold");
        way.Endless = has("endless");
        way.Pieces = has("pieces");
        return Serve(argv[3], std::atoi(argv[4]), std::strtoul(argv[5], nullptr, 10), way);
    }
    if (mode == "reply-unread" && argc == 3) {
        Reply(FromHex(argv[2]));
        return 0;
    }

    std::string const request = ReadAll(GetStdHandle(STD_INPUT_HANDLE));
    if (mode == "args") {
        std::string shown;
        for (int i = 2; i < argc; ++i)
            shown += "[" + std::string(argv[i]) + "]";
        Reply(shown);
        return 0;
    }
    if (mode == "reply" && argc >= 3) {
        Reply(FromHex(argv[2]));
        return argc > 3 ? std::atoi(argv[3]) : 0;
    }
    if (mode == "record" && argc == 3) {
        {
            UniqueHandle const log(CreateFileA(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!log)
                return 2;
            (void)tarnek::WriteAll(log.Get(), request + '\0');
        }
        Reply(request);
        return 0;
    }
    if (mode == "reply-size") {
        Reply(tarnek::test::ReplyPattern(std::strtoul(request.c_str(), nullptr, 10)));
        return 0;
    }
    if (mode == "refuse" && argc == 3) {
        if (request == argv[2])
            return 1;
        Reply("ok");
        return 0;
    }
    if (mode == "spawn")
        return Spawn();
    if (mode == "alive") {
        UniqueHandle const process(
            OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::strtoul(request.c_str(), nullptr, 10))));
        bool const running = process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
        Reply(running ? "alive" : "gone");
        return 0;
    }
    return 2;
}
