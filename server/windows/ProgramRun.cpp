#include "server/windows/ProgramRun.h"

#include "server/ServerOptions.h"
#include "server/windows/ArgumentQuoting.h"
#include "server/ServerError.h"
#include "platform/windows/calls/SystemCall.h"
#include "platform/windows/calls/Transfer.h"
#include "platform/windows/calls/UniqueHandle.h"

namespace tarnek {

namespace {

constexpr std::string_view RunAction = "run";

// Inheritable handles exist only while this lock is held: a program started
// by another instance's thread at the same moment would otherwise inherit
// this program's pipe ends, and the reply would never see its end.
SRWLOCK InheritanceLock = SRWLOCK_INIT;

struct ChildPipes {
    UniqueHandle ChildInput;   // the program's standard input (read end)
    UniqueHandle Input;        // ours: where the request is written
    UniqueHandle Output;       // ours: where the reply is read
    UniqueHandle ChildOutput;  // the program's standard output (write end)
    UniqueHandle ChildErrors;  // a copy of our standard error, or none
};

// Under InheritanceLock: pipes whose child ends alone are inheritable.
DWORD MakeChildPipes(ChildPipes& pipes) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0))
        return LastError();
    pipes.ChildInput.Reset(read);
    pipes.Input.Reset(write);
    if (!CreatePipe(&read, &write, &inheritable, 0))
        return LastError();
    pipes.Output.Reset(read);
    pipes.ChildOutput.Reset(write);
    if (!SetHandleInformation(pipes.Input.Get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(pipes.Output.Get(), HANDLE_FLAG_INHERIT, 0))
        return LastError();
    HANDLE const errors = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (errors != nullptr && errors != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), errors, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        pipes.ChildErrors.Reset(copy);
    return ERROR_SUCCESS;
}

// A job that ends every process in it once its last handle is closed.
DWORD MakeJob(UniqueHandle& job) {
    job.Reset(CreateJobObjectA(nullptr, nullptr));
    if (!job)
        return LastError();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return LastError();
    return ERROR_SUCCESS;
}

struct FeedTask {
    HANDLE Input;
    std::string_view Request;
};

// Writes the request, then closes the program's input so that it sees the
// end. A program that stops reading early makes the write fail; that is its
// business, not a failure of ours.
DWORD WINAPI Feed(void* context) {
    auto& task = *static_cast<FeedTask*>(context);
    (void)WriteAll(task.Input, task.Request);
    CloseHandle(task.Input);
    return 0;
}

struct CollectTask {
    HANDLE Output;
    HANDLE Job;
    std::string Bytes;
    bool TooLong = false;
};

// Reads the program's output until every writer has closed it. Output past
// the limit ends the job at once: the reply is lost anyway, and the program
// must not sit blocked on a full pipe until the time limit.
DWORD WINAPI Collect(void* context) {
    auto& task = *static_cast<CollectTask*>(context);
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(task.Output, chunk, sizeof chunk, &got, nullptr) || got == 0)
            break;
        if (task.Bytes.size() + got > LargestProgramOutput) {
            task.TooLong = true;
            TerminateJobObject(task.Job, 1);
            break;
        }
        task.Bytes.append(chunk, got);
    }
    return 0;
}

DWORD Remaining(ULONGLONG deadline) {
    ULONGLONG const now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

ProgramOutcome RunProgram(std::vector<std::string> const& program, std::string_view request,
                          DWORD limitMilliseconds) {
    ULONGLONG const deadline = GetTickCount64() + limitMilliseconds;
    std::string const& name = program.front();
    std::string commandLine = JoinCommandLine(program);

    UniqueHandle job;
    if (DWORD const error = MakeJob(job); error != ERROR_SUCCESS)
        return {std::nullopt, UnableTo(RunAction, name, error), {}};

    ChildPipes pipes;
    PROCESS_INFORMATION started{};
    DWORD error = ERROR_SUCCESS;
    AcquireSRWLockExclusive(&InheritanceLock);
    error = MakeChildPipes(pipes);
    if (error == ERROR_SUCCESS) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = pipes.ChildInput.Get();
        startup.hStdOutput = pipes.ChildOutput.Get();
        startup.hStdError = pipes.ChildErrors.Get();
        // Suspended until it is in the job, so that nothing it starts can
        // escape the job.
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &started))
            error = LastError();
    }
    // Our copies of the child's ends go at once: the program's output ends
    // when the program (and whatever it started) has closed them.
    pipes.ChildInput.Reset();
    pipes.ChildOutput.Reset();
    pipes.ChildErrors.Reset();
    ReleaseSRWLockExclusive(&InheritanceLock);
    if (error != ERROR_SUCCESS)
        return {std::nullopt, UnableTo(RunAction, name, error), {}};

    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    if (!AssignProcessToJobObject(job.Get(), process.Get())) {
        error = LastError();
        TerminateProcess(process.Get(), 1);
        return {std::nullopt, UnableTo(RunAction, name, error), {}};
    }
    ResumeThread(thread.Get());

    FeedTask feed{pipes.Input.Get(), request};
    (void)pipes.Input.Release();  // the feeder closes it
    CollectTask collect{pipes.Output.Get(), job.Get(), {}, false};
    UniqueHandle feeder(CreateThread(nullptr, 0, Feed, &feed, 0, nullptr));
    if (!feeder)
        CloseHandle(feed.Input);  // the program sees the end of an empty request
    UniqueHandle collector(CreateThread(nullptr, 0, Collect, &collect, 0, nullptr));

    bool const ended = WaitForSingleObject(process.Get(), Remaining(deadline)) == WAIT_OBJECT_0;
    // Whatever the program left running ends with it; that also closes every
    // copy of the pipes' far ends, so both helper threads finish.
    TerminateJobObject(job.Get(), 1);
    for (HANDLE const helper : {feeder.Get(), collector.Get()}) {
        if (helper != nullptr && WaitForSingleObject(helper, 5000) != WAIT_OBJECT_0) {
            CancelSynchronousIo(helper);
            WaitForSingleObject(helper, INFINITE);
        }
    }
    if (!collector)
        return {std::nullopt, std::nullopt, "the output of " + name + " could not be read"};

    DWORD exitCode = 1;
    if (collect.TooLong)
        return {std::nullopt, std::nullopt,
                name + " wrote more than " + std::to_string(LargestProgramOutput) + " bytes"};
    if (!ended)
        return {std::nullopt, std::nullopt,
                name + " did not end within " + std::to_string(limitMilliseconds / 1000) + " s"};
    if (!GetExitCodeProcess(process.Get(), &exitCode))
        return {std::nullopt, UnableTo(RunAction, name, LastError()), {}};
    if (exitCode != 0)
        return {std::nullopt, std::nullopt, name + " exited with code " + std::to_string(exitCode)};
    return {std::move(collect.Bytes), std::nullopt, {}};
}

}  // namespace tarnek
