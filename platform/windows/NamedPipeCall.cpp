// The named-pipe exchange is Windows' own CallNamedPipeA, which takes the
// same seven arguments in the same order: it waits for a free instance,
// connects, sets message read mode, writes the request as one message, reads
// one reply message and closes. Its error codes are the result codes, but
// for the few that mean one of ours (its instance wait running out: busy;
// the server hanging up: a broken pipe).
//
// CallNamedPipeA serves message-mode pipes only: a byte-mode pipe fails it
// with ERROR_INVALID_PARAMETER, and a pipe whose server has written before
// reading with ERROR_PIPE_BUSY. Such a pipe, and every pipe while a reply
// timeout is set (CallNamedPipeA cannot bound its wait), is opened instead:
// the request is written, and the reply read with overlapped reads until the
// message ends (message mode) or the server disconnects (byte mode).

#include "platform/NamedPipeCall.h"

#include "platform/ReplyArea.h"
#include "platform/windows/names/PipeName.h"
#include "platform/windows/calls/SystemCall.h"
#include "platform/windows/calls/UniqueHandle.h"

#include <span>

#include <windows.h>

namespace tarnek {

namespace {

// How long the first opening of a byte-mode pipe waits for a free instance.
constexpr std::uint32_t InstanceReturnMilliseconds = 2000;

std::uint32_t ErrorResult(DWORD error) {
    // A failure must never read as success, whatever the system says.
    return error != 0 ? error : PipeResult::GeneralFailure;
}

// When the reply of one exchange must have come, if there is a limit.
class ReplyDeadline {
public:
    explicit ReplyDeadline(DWORD timeoutMilliseconds)
        : end_(GetTickCount64() + timeoutMilliseconds), limited_(timeoutMilliseconds != 0) {}
    // What is left of the limit, for one wait; INFINITE without a limit.
    DWORD Left() const {
        if (!limited_)
            return INFINITE;
        ULONGLONG const now = GetTickCount64();
        return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
    }

private:
    ULONGLONG end_;
    bool limited_;
};

struct Transfer {
    std::uint32_t Result;  // Success, a failure, or Timeout
    DWORD Error;           // the transfer's own error (ERROR_MORE_DATA, ERROR_BROKEN_PIPE ...); 0 when it completed
    DWORD Moved;
};

// One overlapped read or write on `pipe`, waited for as long as the
// deadline allows; one that outlives it is cancelled.
template <typename Start>
Transfer Overlapped(HANDLE pipe, HANDLE event, ReplyDeadline const& deadline, Start start) {
    OVERLAPPED pending{};
    pending.hEvent = event;
    DWORD moved = 0;
    if (!start(&pending)) {
        DWORD const error = LastError();
        // A read that fills its room from a longer message fails at once
        // with ERROR_MORE_DATA and has moved bytes all the same: their
        // count is the transfer's, as for one that completed.
        if (error == ERROR_IO_PENDING && WaitForSingleObject(event, deadline.Left()) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &pending, &moved, TRUE);
            return {PipeResult::Timeout, 0, 0};
        }
        if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
            return {PipeResult::Success, error, 0};
    }
    if (!GetOverlappedResult(pipe, &pending, &moved, TRUE))
        return {PipeResult::Success, LastError(), moved};
    return {PipeResult::Success, 0, moved};
}

// How an opening waits for an instance of the pipe.
enum class InstanceWait : std::uint8_t {
    // As CallNamedPipeA waits: once, for a free instance of a pipe that has
    // instances.
    Once,
    // The instance this run has just used (its own CallNamedPipeA, or its
    // last exchange with a byte-mode pipe) is the server's to take back,
    // and a server that makes its next instance only once it has served
    // the last one has no instance at all meanwhile: whatever the opening
    // says, it is tried again until the wait is over.
    UntilBack,
};

// A server that hangs up, before the request or before the reply, fails the
// exchange with one result whichever call finds it.
bool ServerHungUp(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

std::uint32_t ExchangeResult(DWORD error) {
    return ServerHungUp(error) ? PipeResult::BrokenPipe : ErrorResult(error);
}

// Opens the pipe into `pipe`; 0, or why it could not be opened.
DWORD OpenPipe(char const* name, std::uint32_t waitMilliseconds, InstanceWait way, UniqueHandle& pipe) {
    ULONGLONG const end = GetTickCount64() + waitMilliseconds;
    for (int attempt = 0;; ++attempt) {
        pipe = UniqueHandle(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe)
            return 0;
        DWORD error = LastError();
        ULONGLONG const now = GetTickCount64();
        auto const left = static_cast<DWORD>(now < end ? end - now : 0);
        // (A wait of 0 would be the pipe's own default.)
        if (error == ERROR_PIPE_BUSY && (attempt == 0 || way == InstanceWait::UntilBack) && left > 0) {
            if (WaitNamedPipeA(name, left))
                continue;
            error = LastError();
            // Its time running out means every instance stayed busy, not
            // that a reply was late.
            if (error == ERROR_SEM_TIMEOUT)
                error = ERROR_PIPE_BUSY;
        }
        if (way == InstanceWait::Once || GetTickCount64() >= end)
            return error;
        Sleep(10);
    }
}

std::uint32_t ExchangeOpened(char const* name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                             std::uint32_t waitMilliseconds, InstanceWait way, ExchangeRules const& rules,
                             ExchangeNotes& notes) {
    UniqueHandle pipe;
    if (DWORD const error = OpenPipe(name, waitMilliseconds, way, pipe); error != 0)
        return ErrorResult(error);
    // A name may open a file or a device as well: nothing is written to
    // what is not a pipe. CallNamedPipeA fails the same names so.
    if (GetFileType(pipe.Get()) != FILE_TYPE_PIPE)
        return ERROR_INVALID_HANDLE;
    UniqueHandle const event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return ErrorResult(LastError());
    // Message read mode is refused by a byte-mode pipe: then the reply is
    // every byte until the server disconnects.
    DWORD mode = PIPE_READMODE_MESSAGE;
    bool const messages = SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr) != 0;
    notes.ByteModePipe = !messages;

    ReplyDeadline const deadline(rules.ReplyTimeoutMilliseconds);
    Transfer const sent = Overlapped(pipe.Get(), event.Get(), deadline, [&](OVERLAPPED* pending) {
        return WriteFile(pipe.Get(), request, requestLength, nullptr, pending);
    });
    if (sent.Result != PipeResult::Success)
        return sent.Result;
    if (sent.Error != 0 || sent.Moved != requestLength)
        return ExchangeResult(sent.Error);

    for (;;) {
        // Once the limit is reached, one more byte decides between a reply
        // that fits exactly and one that is too long.
        std::span<char> room = reply.Room();
        char extra = 0;
        bool const full = room.empty();
        if (full && reply.OutOfMemory())
            return PipeResult::GeneralFailure;
        if (full)
            room = {&extra, 1};
        Transfer const read = Overlapped(pipe.Get(), event.Get(), deadline, [&](OVERLAPPED* pending) {
            return ReadFile(pipe.Get(), room.data(), static_cast<DWORD>(room.size()), nullptr, pending);
        });
        if (read.Result != PipeResult::Success)
            return read.Result;
        bool const ended = ServerHungUp(read.Error);
        if (read.Moved > 0 && full) {
            reply.Discard(read.Moved);
            return PipeResult::MoreData;
        }
        reply.Commit(read.Moved);
        if (read.Error != 0 && read.Error != ERROR_MORE_DATA && !ended)
            return ErrorResult(read.Error);
        if (messages) {
            if (read.Error == 0)
                return PipeResult::Success;
            if (ended)
                return PipeResult::BrokenPipe;
            continue;  // ERROR_MORE_DATA: the message goes on
        }
        // A byte-mode reply ends when the server disconnects (or, under
        // Wine, with a read of nothing).
        if (ended || read.Moved == 0) {
            notes.EndedByCloseAlone = reply.Length() == 0;
            return PipeResult::Success;
        }
    }
}

}  // namespace

bool SetReplyTimeout(ExchangeRules& rules, std::uint32_t milliseconds) {
    rules.ReplyTimeoutMilliseconds = milliseconds;
    return true;
}

std::uint32_t CallPipeInto(std::string_view name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                           std::uint32_t waitMilliseconds, ExchangeRules const& rules, ExchangeNotes& notes) {
    reply.Clear();
    notes.EndedByCloseAlone = false;
    WindowsPipeName mapped;
    if (!MapPipeName(name, mapped))
        return PipeResult::NameTooLong;
    if (rules.ReplyTimeoutMilliseconds == 0 && !notes.ByteModePipe) {
        // CallNamedPipeA needs room for the largest reply at once: the whole
        // limit is committed, and only the pages the reply fills are touched.
        if (reply.CanGrow() && !reply.MakeRoom(reply.Limit()))
            return PipeResult::GeneralFailure;
        std::span<char> const room = reply.Room();
        DWORD received = 0;
        // The request is only read; the API's parameter merely lacks the const.
        if (CallNamedPipeA(mapped.data(), const_cast<void*>(request), requestLength, room.data(),
                           static_cast<DWORD>(room.size()), &received, waitMilliseconds)) {
            reply.Commit(received);
            return PipeResult::Success;
        }
        DWORD const error = LastError();
        switch (error) {
        case ERROR_MORE_DATA: reply.Discard(room.size() + 1); return PipeResult::MoreData;
        // It has no reply timeout: its time runs out only while it waits
        // for an instance, and every instance stayed busy.
        case ERROR_SEM_TIMEOUT: return PipeResult::PipeBusy;
        // A byte-mode pipe; asked once, since the pipe is the same for the
        // whole run.
        case ERROR_INVALID_PARAMETER: notes.ByteModePipe = true; break;
        // The exchange refused because the pipe held unread bytes (a server
        // that writes before it reads), or the instance taken between the
        // wait and the opening: the pipe, opened, tells which.
        case ERROR_PIPE_BUSY: break;
        default: return ExchangeResult(error);
        }
    } else if (!notes.ByteModePipe) {
        return ExchangeOpened(mapped.data(), request, requestLength, reply, waitMilliseconds, InstanceWait::Once,
                              rules, notes);
    }
    // The instance the last try took is the server's to take back before
    // it can serve again; a server of one instance needs a moment.
    return ExchangeOpened(mapped.data(), request, requestLength, reply,
                          waitMilliseconds > InstanceReturnMilliseconds ? waitMilliseconds : InstanceReturnMilliseconds,
                          InstanceWait::UntilBack, rules, notes);
}

}  // namespace tarnek
