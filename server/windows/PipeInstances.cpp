#include "server/windows/PipeInstances.h"

#include "platform/PipeNamespace.h"
#include "platform/windows/names/PipeName.h"
#include "platform/windows/calls/SystemCall.h"
#include "server/windows/ProgramRun.h"
#include "server/ServerError.h"

#include <sddl.h>

#include <algorithm>

#include <string>

namespace tarnek {

namespace {

constexpr std::string_view BindAction = "bind";
constexpr std::string_view AddressInUse = "address in use";
constexpr std::string_view RemoteReason = "the pipe is on another machine";
constexpr std::string_view EmptyReason = "the pipe name is empty";
constexpr std::string_view TooLongReason = "the pipe name is longer than 255 bytes";
constexpr std::string_view NotLocalReason = "not a local pipe name (\\PIPE\\name or \\\\.\\PIPE\\name)";
constexpr std::string_view LocalMachinePipes = "\\\\.\\PIPE\\";

// Room the system keeps for a message in each direction; larger messages
// still pass, they only wait for the reader.
constexpr DWORD PipeBufferBytes = 65536;

// What another user may do with the pipe under --any-user: connect, read,
// write and set message read mode, but never create an instance of it
// (FILE_CREATE_PIPE_INSTANCE is the pipe's FILE_APPEND_DATA).
constexpr DWORD ClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

bool IsLocalMachinePipe(std::string_view name) {
    if (name.size() <= LocalMachinePipes.size())
        return false;
    for (std::size_t i = 0; i < LocalMachinePipes.size(); ++i)
        if (ToCapital(name[i]) != LocalMachinePipes[i])
            return false;
    return true;
}

// The pipe's security: our own user has every right; with --any-user every
// authenticated user may be a client. Nobody else may even connect.
class PipeSecurity {
public:
    PipeSecurity(PipeSecurity const&) = delete;
    PipeSecurity& operator=(PipeSecurity const&) = delete;
    PipeSecurity() = default;
    ~PipeSecurity() { LocalFree(descriptor_); }

    DWORD Build(bool anyUser) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return LastError();
        UniqueHandle const owned(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string user(size, '\0');
        if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
            return LastError();
        char* sid = nullptr;
        if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
            return LastError();
        // Protected (P): nothing is inherited from elsewhere.
        std::string sddl = "D:P(A;;GA;;;" + std::string(sid) + ")";
        LocalFree(sid);
        if (anyUser)
            sddl += "(A;;" + std::to_string(ClientAccess) + ";;;AU)";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                  nullptr))
            return LastError();
        attributes_ = {sizeof attributes_, descriptor_, FALSE};
        return ERROR_SUCCESS;
    }

    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Waits for an overlapped transfer started on `handle`. Returns true when it
// completed within `limit`; on false, `error` says why (WAIT_TIMEOUT when the
// limit passed; the transfer is then cancelled).
bool Complete(HANDLE handle, OVERLAPPED& transfer, BOOL startedDone, DWORD& count, DWORD& error, DWORD limit) {
    if (!startedDone) {
        error = LastError();
        if (error != ERROR_IO_PENDING)
            return false;
        if (WaitForSingleObject(transfer.hEvent, limit) != WAIT_OBJECT_0) {
            CancelIoEx(handle, &transfer);
            GetOverlappedResult(handle, &transfer, &count, TRUE);
            error = WAIT_TIMEOUT;
            return false;
        }
    }
    if (!GetOverlappedResult(handle, &transfer, &count, FALSE)) {
        error = LastError();
        return false;
    }
    error = ERROR_SUCCESS;
    return true;
}

// One line on standard error for each exchange the server ends without a
// reply, and why, so that its owner can tell what a client saw. A flood of
// them must not fill the log: at most LinesPerSecond lines are written in
// any one second, and the ones left out are counted in one line of their
// own, written before the next line that is. Every instance's thread
// reports here.
class NoReplyReport {
public:
    static constexpr unsigned LinesPerSecond = 10;

    void Ended(std::string_view pipeName, std::string_view why) {
        AcquireSRWLockExclusive(&lock_);
        ULONGLONG const now = GetTickCount64();
        if (now - secondStarted_ >= 1000) {
            secondStarted_ = now;
            written_ = 0;
        }
        if (written_ == LinesPerSecond) {
            ++leftOut_;
        } else {
            ++written_;
            if (leftOut_ > 0)
                Report(ServerError{std::to_string(leftOut_) +
                                   " more exchanges ended without a reply not shown (at most " +
                                   std::to_string(LinesPerSecond) + " a second are)"});
            leftOut_ = 0;
            Report(ServerError{"ended an exchange on " + std::string(pipeName) + " without a reply: " +
                               std::string(why)});
        }
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    ULONGLONG secondStarted_ = 0;
    unsigned written_ = 0;
    unsigned long leftOut_ = 0;
};

NoReplyReport NoReplies;

struct Instance {
    ServerOptions const* Options;
    HANDLE Pipe;
    UniqueHandle Event;
    std::optional<ServerError> Failure;
};

// One client: read its request, answer it, let it take the reply.
void ServeClient(Instance& instance, std::vector<char>& buffer) {
    DWORD const limit = instance.Options->TimeoutSeconds * 1000;
    HANDLE const pipe = instance.Pipe;
    OVERLAPPED transfer{};
    transfer.hEvent = instance.Event.Get();
    DWORD count = 0;
    DWORD error = 0;

    // A request larger than the buffer (ERROR_MORE_DATA), a client gone
    // without sending one, or one too slow to send it gets no reply.
    BOOL done = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &transfer);
    if (!Complete(pipe, transfer, done, count, error, limit)) {
        if (error == ERROR_MORE_DATA)
            NoReplies.Ended(instance.Options->PipeName,
                            "the request is larger than " + std::to_string(buffer.size()) + " bytes");
        else if (error == WAIT_TIMEOUT)
            NoReplies.Ended(instance.Options->PipeName, "no whole request came within " +
                                                            std::to_string(instance.Options->TimeoutSeconds) + " s");
        return;
    }
    std::string_view const request(buffer.data(), count);

    std::string reply;
    if (instance.Options->Program.empty()) {
        reply = request;
    } else {
        ProgramOutcome outcome = RunProgram(instance.Options->Program, request, limit);
        if (outcome.Trouble)
            Report(*outcome.Trouble);
        if (!outcome.NoReply.empty())
            NoReplies.Ended(instance.Options->PipeName, outcome.NoReply);
        if (!outcome.Reply)
            return;
        reply = std::move(*outcome.Reply);
    }

    // One exchange per connection: from here the client has one --timeout
    // to take the reply and hang up, however much it goes on sending.
    // Disconnecting throws away a reply that is still unread, so the
    // instance waits for the hang-up (reading and dropping whatever comes)
    // until that deadline, and then disconnects all the same.
    ULONGLONG const deadline = GetTickCount64() + limit;
    auto const remaining = [deadline]() -> DWORD {
        ULONGLONG const now = GetTickCount64();
        return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    };
    transfer = OVERLAPPED{};
    transfer.hEvent = instance.Event.Get();
    done = WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &transfer);
    if (!Complete(pipe, transfer, done, count, error, remaining()))
        return;
    // Checked before each read: a read that finds a message waiting
    // completes at once, however late it is.
    while (remaining() > 0) {
        transfer = OVERLAPPED{};
        transfer.hEvent = instance.Event.Get();
        done = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &transfer);
        if (!Complete(pipe, transfer, done, count, error, remaining()) && error != ERROR_MORE_DATA)
            return;
    }
}

DWORD WINAPI ServeInstance(void* context) {
    auto& instance = *static_cast<Instance*>(context);
    std::vector<char> buffer(LargestRequest);
    for (;;) {
        OVERLAPPED waiting{};
        waiting.hEvent = instance.Event.Get();
        DWORD count = 0;
        DWORD error = 0;
        BOOL const done = ConnectNamedPipe(instance.Pipe, &waiting);
        bool const connected = Complete(instance.Pipe, waiting, done, count, error, INFINITE) ||
                               error == ERROR_PIPE_CONNECTED;
        // A client that came and went before we looked leaves ERROR_NO_DATA:
        // the instance only needs to be reset.
        if (!connected && error != ERROR_NO_DATA) {
            instance.Failure = UnableTo("accept clients on", instance.Options->PipeName, error);
            return 1;
        }
        if (connected)
            ServeClient(instance, buffer);
        DisconnectNamedPipe(instance.Pipe);
    }
}

}  // namespace

std::optional<ServerError> OpenPipeInstances(ServerOptions const& options, std::vector<UniqueHandle>& instances) {
    std::string const& name = options.PipeName;
    if (name.empty())
        return ServerError{std::string(EmptyReason)};
    WindowsPipeName mapped;
    if (!MapPipeName(name, mapped))
        return UnableTo(BindAction, name, TooLongReason);
    // Windows reads a forward slash in a file name as a backslash, so the
    // client reaches //./pipe/x as \\.\pipe\x; the server serves it so too.
    std::replace(mapped.begin(), mapped.end(), '/', '\\');
    std::string_view const systemName(mapped.data());
    if (systemName.starts_with("\\\\") && !IsLocalMachinePipe(systemName))
        return UnableTo(BindAction, name, systemName.size() > 2 && systemName[2] != '.' ? RemoteReason : NotLocalReason);
    if (!IsLocalMachinePipe(systemName))
        return UnableTo(BindAction, name, NotLocalReason);

    PipeSecurity security;
    if (DWORD const error = security.Build(options.AnyUser); error != ERROR_SUCCESS)
        return UnableTo("set the permissions of", name, error);

    DWORD const mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                       (options.Remote ? PIPE_ACCEPT_REMOTE_CLIENTS : PIPE_REJECT_REMOTE_CLIENTS);
    for (std::size_t i = 0; i < PipeInstanceCount; ++i) {
        // The first instance must be the pipe's first: another server's
        // pipe of the same name makes it fail (ERROR_ACCESS_DENIED).
        DWORD const access = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        UniqueHandle pipe(CreateNamedPipeA(mapped.data(), access, mode, PipeInstanceCount, PipeBufferBytes,
                                           PipeBufferBytes, 0, security.Attributes()));
        if (!pipe) {
            DWORD const error = LastError();
            if (i == 0 && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY))
                return UnableTo(BindAction, name, AddressInUse);
            return UnableTo(BindAction, name, error);
        }
        // Some systems (Wine among them) let the first instance join a pipe
        // that exists already; the instance count tells: more instances than
        // ours means someone else serves the name.
        DWORD existing = 0;
        if (i == 0 && GetNamedPipeHandleStateA(pipe.Get(), nullptr, &existing, nullptr, nullptr, nullptr, 0) &&
            existing > 1)
            return UnableTo(BindAction, name, AddressInUse);
        instances.push_back(std::move(pipe));
    }
    return std::nullopt;
}

ServerError ServePipeInstances(ServerOptions const& options, std::vector<UniqueHandle> instances) {
    // Every thread's state lives as long as the process: a failing instance
    // ends the server while the others may still be serving.
    auto& served = *new std::vector<Instance>(instances.size());
    std::vector<HANDLE> threads;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        Instance& instance = served[i];
        instance.Options = &options;
        instance.Pipe = instances[i].Release();
        instance.Event.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        HANDLE const thread =
            instance.Event ? CreateThread(nullptr, 0, ServeInstance, &instance, 0, nullptr) : nullptr;
        if (thread == nullptr)
            return UnableTo("serve", options.PipeName, LastError());
        threads.push_back(thread);
    }
    DWORD const which = WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), FALSE, INFINITE);
    std::size_t const index = which - WAIT_OBJECT_0;
    if (index < served.size() && served[index].Failure)
        return *served[index].Failure;
    return UnableTo("serve", options.PipeName, LastError());
}

}  // namespace tarnek
