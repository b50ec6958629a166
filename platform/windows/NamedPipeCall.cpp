// The named-pipe exchange is Windows' own CallNamedPipeA, which takes the
// same seven arguments in the same order: it waits for a free instance,
// connects, sets message read mode, writes the request as one message, reads
// one reply message and closes. Its error codes are the result codes.
//
// CallNamedPipeA serves message-mode pipes only: a byte-mode pipe fails it
// with ERROR_INVALID_PARAMETER. Such a pipe, and every pipe while a reply
// timeout is set (CallNamedPipeA cannot bound its wait), is opened instead:
// the request is written, and the reply read with overlapped reads until the
// message ends (message mode) or the server disconnects (byte mode).

#include "platform/NamedPipeCall.h"

#include "platform/ReplyArea.h"
#include "platform/windows/PipeName.h"
#include "platform/windows/SystemCall.h"
#include "platform/windows/UniqueHandle.h"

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
        if (error != ERROR_IO_PENDING)
            return {PipeResult::Success, error, 0};
        if (WaitForSingleObject(event, deadline.Left()) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &pending, &moved, TRUE);
            return {PipeResult::Timeout, 0, 0};
        }
    }
    if (!GetOverlappedResult(pipe, &pending, &moved, TRUE))
        return {PipeResult::Success, LastError(), moved};
    return {PipeResult::Success, 0, moved};
}

// Opens the pipe, waiting as CallNamedPipeA does for a free instance.
HANDLE OpenPipe(char const* name, std::uint32_t waitMilliseconds) {
    for (int attempt = 0;; ++attempt) {
        HANDLE const pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || LastError() != ERROR_PIPE_BUSY || attempt > 0)
            return pipe;
        if (!WaitNamedPipeA(name, waitMilliseconds)) {
            // Its time running out means every instance stayed busy, not
            // that a reply was late.
            if (LastError() == ERROR_SEM_TIMEOUT)
                SetLastError(ERROR_PIPE_BUSY);
            return INVALID_HANDLE_VALUE;
        }
    }
}

std::uint32_t ExchangeOpened(char const* name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                             std::uint32_t waitMilliseconds, ExchangeRules const& rules, ExchangeNotes& notes) {
    UniqueHandle const pipe(OpenPipe(name, waitMilliseconds));
    if (!pipe)
        return ErrorResult(LastError());
    UniqueHandle const event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return ErrorResult(LastError());
    // Message read mode is refused by a byte-mode pipe: then the reply is
    // every byte until the server disconnects.
    DWORD mode = PIPE_READMODE_MESSAGE;
    bool const messages = SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr) != 0;

    ReplyDeadline const deadline(rules.ReplyTimeoutMilliseconds);
    Transfer const sent = Overlapped(pipe.Get(), event.Get(), deadline, [&](OVERLAPPED* pending) {
        return WriteFile(pipe.Get(), request, requestLength, nullptr, pending);
    });
    if (sent.Result != PipeResult::Success)
        return sent.Result;
    if (sent.Error != 0 || sent.Moved != requestLength)
        return ErrorResult(sent.Error);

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
        bool const ended = read.Error == ERROR_BROKEN_PIPE || read.Error == ERROR_PIPE_NOT_CONNECTED;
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
        if (error == ERROR_MORE_DATA)
            reply.Discard(room.size() + 1);
        if (error != ERROR_INVALID_PARAMETER)
            return ErrorResult(error);
        // The pipe is the same for the whole run: its mode is asked once.
        notes.ByteModePipe = true;
        // The instance CallNamedPipeA took is the server's to take back
        // before it can serve again; a server of one instance needs a moment.
        return ExchangeOpened(mapped.data(), request, requestLength, reply,
                              waitMilliseconds > InstanceReturnMilliseconds ? waitMilliseconds
                                                                            : InstanceReturnMilliseconds,
                              rules, notes);
    }
    return ExchangeOpened(mapped.data(), request, requestLength, reply, waitMilliseconds, rules, notes);
}

}  // namespace tarnek
