// A session's connection on Windows: the pipe opened once (as an exchange
// opens it when it cannot use CallNamedPipeA), in message read mode; each
// request is one message written, each reply one message read. A byte-mode
// pipe frames nothing of its own: a framing option's frame ends each reply
// (FramedStream.h). Reads and writes are overlapped, so that a reply
// timeout can end the wait; one event serves them all.

#include "platform/SessionConnection.h"

#include "platform/FramedStream.h"
#include "platform/windows/names/PipeName.h"
#include "platform/windows/calls/SystemCall.h"
#include "platform/windows/calls/UniqueHandle.h"

#include <span>

#include <windows.h>

namespace tarnek {

namespace {

constinit HANDLE Pipe = nullptr;
constinit HANDLE Done = nullptr;  // the event of every transfer
constinit ReplyFrame* Frame = nullptr;  // a byte-mode pipe's, from the framing options
// How often a wait for the next typed line looks at the pipe.
constexpr DWORD LookEveryMilliseconds = 20;

std::uint32_t ErrorResult(DWORD error) {
    return error != 0 ? error : PipeResult::GeneralFailure;
}

bool HungUp(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

struct Moved {
    std::uint32_t Result;  // Success (Error tells how the transfer ended), or Timeout
    DWORD Error;
    DWORD Count;
};

// One overlapped transfer, waited for at most `wait` (INFINITE: without
// limit); one that outlives it is cancelled.
template <typename Start>
Moved Transfer(DWORD wait, Start start) {
    OVERLAPPED pending{};
    pending.hEvent = Done;
    DWORD count = 0;
    if (!start(&pending)) {
        DWORD const error = LastError();
        if (error == ERROR_IO_PENDING && WaitForSingleObject(Done, wait) != WAIT_OBJECT_0) {
            CancelIo(Pipe);
            // What completed before the cancel took hold is kept.
            if (GetOverlappedResult(Pipe, &pending, &count, TRUE) && count > 0)
                return {PipeResult::Success, 0, count};
            return {PipeResult::Timeout, 0, 0};
        }
        if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
            return {PipeResult::Success, error, 0};
    }
    if (!GetOverlappedResult(Pipe, &pending, &count, TRUE))
        return {PipeResult::Success, LastError(), count};
    return {PipeResult::Success, 0, count};
}

long long TickMilliseconds() {
    return static_cast<long long>(GetTickCount64());
}

// One read of a byte-mode session (ByteRead).
ByteReadOutcome ReadBytes(char* into, std::size_t room, long long waitMilliseconds) {
    using Kind = ByteReadOutcome::Kind;
    DWORD const wait = waitMilliseconds < 0 ? INFINITE : static_cast<DWORD>(waitMilliseconds);
    Moved const read = Transfer(wait, [&](OVERLAPPED* pending) {
        return ReadFile(Pipe, into, static_cast<DWORD>(room), nullptr, pending);
    });
    if (read.Result == PipeResult::Timeout)
        return {Kind::Quiet};
    // The server's disconnect ends the stream (under Wine also a read of
    // nothing, as for a byte-mode exchange).
    if (HungUp(read.Error) || (read.Error == 0 && read.Count == 0))
        return {Kind::Ended};
    if (read.Error != 0 && read.Error != ERROR_MORE_DATA)
        return {Kind::Failed, 0, ErrorResult(read.Error)};
    return {Kind::Bytes, read.Count};
}

}  // namespace

std::uint32_t OpenSession(std::string_view name, std::uint32_t waitMilliseconds, ExchangeRules const& rules,
                          ExchangeNotes& notes, SessionTransport& transport) {
    notes.Why = {};
    WindowsPipeName mapped;
    if (!MapPipeName(name, mapped))
        return PipeResult::NameTooLong;
    UniqueHandle pipe(CreateFileA(mapped.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe && LastError() == ERROR_PIPE_BUSY && WaitNamedPipeA(mapped.data(), waitMilliseconds))
        pipe = UniqueHandle(CreateFileA(mapped.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe) {
        DWORD const error = LastError();
        return error == ERROR_SEM_TIMEOUT ? PipeResult::PipeBusy : ErrorResult(error);
    }
    // Nothing is written to what is not a pipe.
    if (GetFileType(pipe.Get()) != FILE_TYPE_PIPE)
        return ERROR_INVALID_HANDLE;
    UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return ErrorResult(LastError());
    DWORD mode = PIPE_READMODE_MESSAGE;
    bool const messages = SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr) != 0;
    notes.ByteModePipe = !messages;
    bool const framed = !messages && rules.Frame != nullptr && rules.Frame->Framed();
    transport = messages ? SessionTransport::Messages
                : framed ? SessionTransport::FramedStream
                         : SessionTransport::Stream;
    if (framed)
        Frame = rules.Frame;
    Pipe = pipe.Release();
    Done = event.Release();
    return PipeResult::Success;
}

std::uint32_t SendSessionRequest(void const* request, std::uint32_t length) {
    Moved const sent = Transfer(INFINITE, [&](OVERLAPPED* pending) {
        return WriteFile(Pipe, request, length, nullptr, pending);
    });
    if (sent.Error != 0)
        return HungUp(sent.Error) ? PipeResult::BrokenPipe : ErrorResult(sent.Error);
    return sent.Count == length ? PipeResult::Success : PipeResult::GeneralFailure;
}

std::uint32_t ReceiveSessionMessage(ReplyArea& reply, std::uint32_t waitMilliseconds, ExchangeNotes& notes) {
    reply.Clear();
    notes.EndedByCloseAlone = false;
    if (Frame != nullptr)
        return ReceiveFramedMessage(*Frame, reply, waitMilliseconds, ReadBytes, TickMilliseconds);
    ULONGLONG const end = GetTickCount64() + waitMilliseconds;
    auto const left = [&]() -> DWORD {
        if (waitMilliseconds == 0)
            return INFINITE;
        ULONGLONG const now = GetTickCount64();
        return now >= end ? 0 : static_cast<DWORD>(end - now);
    };
    bool over = false;  // the message is longer than the limit: the rest is read and dropped
    for (;;) {
        std::span<char> room = reply.Room();
        char extra = 0;
        if (room.empty()) {
            if (reply.OutOfMemory())
                return PipeResult::GeneralFailure;
            room = {&extra, 1};
        }
        Moved const read = Transfer(left(), [&](OVERLAPPED* pending) {
            return ReadFile(Pipe, room.data(), static_cast<DWORD>(room.size()), nullptr, pending);
        });
        if (read.Result != PipeResult::Success)
            return read.Result;
        if (HungUp(read.Error))
            return PipeResult::BrokenPipe;
        if (read.Error != 0 && read.Error != ERROR_MORE_DATA)
            return ErrorResult(read.Error);
        if (room.data() == &extra) {
            over = over || read.Count > 0;
            reply.Discard(read.Count);
        } else {
            reply.Commit(read.Count);
        }
        if (read.Error == 0)
            return over ? PipeResult::MoreData : PipeResult::Success;
    }
}

bool SessionMessageWaiting() {
    if (Pipe == nullptr)
        return false;
    if (Frame != nullptr && FramedMessageHeld())
        return true;
    DWORD waiting = 0;
    if (!PeekNamedPipe(Pipe, nullptr, 0, nullptr, &waiting, nullptr))
        return true;  // a hang-up, which the next receive tells
    return waiting > 0;
}

SessionWake AwaitInputOrMessage() {
    HANDLE const input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        if (SessionMessageWaiting())
            return SessionWake::Message;
        switch (WaitForSingleObject(input, LookEveryMilliseconds)) {
        case WAIT_OBJECT_0: return SessionWake::Input;
        case WAIT_TIMEOUT: break;
        default: return SessionWake::Failed;
        }
    }
}

NativeHandle SessionHandle() {
    return Pipe;
}

void CloseSession() {
    if (Pipe == nullptr)
        return;
    CloseHandle(Pipe);
    CloseHandle(Done);
    Pipe = nullptr;
    Done = nullptr;
}

}  // namespace tarnek
