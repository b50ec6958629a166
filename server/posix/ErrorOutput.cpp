#include "server/posix/ErrorOutput.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/ServerError.h"
#include "platform/posix/calls/Calls.h"

namespace tarnek {

namespace {

enum class Way {
    Write,        // write(2) cannot block: a regular file, or our own O_NONBLOCK open
    Send,         // a socket: send(2) with MSG_DONTWAIT
    WhenReady,    // write(2) only once poll(2) says it will not wait
    Nowhere,      // standard error is closed, or has no reader
};

// Everything about standard error that lives as long as the process.
struct ErrorStream {
    Way How = Way::WhenReady;
    int Fd = STDERR_FILENO;
    UniqueFd Reopened;
    unsigned long Dropped = 0;  // lines not written since the last one that was
    bool LineCut = false;       // a line went out in part: the next begins with '\n'
};

ErrorStream Stream;

constexpr std::string_view DroppedText = " error lines could not be written (standard error was not ready)\n";

CallResult Put(std::string_view text) {
    switch (Stream.How) {
    case Way::Nowhere: return {-1, EPIPE, "send"};
    case Way::Send: return Send(Stream.Fd, text.data(), text.size());
    case Way::WhenReady:
        if (!ReadyNow(Stream.Fd, POLLOUT))
            return {-1, EAGAIN, "poll"};
        [[fallthrough]];
    case Way::Write: break;
    }
    return Write(Stream.Fd, text.data(), text.size());
}

}  // namespace

// The line goes out after the count of lines dropped before it, if any.
bool WriteErrorLine(std::string_view line) {
    std::string text;
    if (Stream.LineCut)
        text.push_back('\n');
    if (Stream.Dropped > 0)
        text.append(ServerPrefix).append(std::to_string(Stream.Dropped)).append(DroppedText);
    std::size_t const before = text.size();
    text.append(line);
    CallResult const put = Put(text);
    if (!put.Ok() || put.Value <= 0) {
        if (!line.empty())
            ++Stream.Dropped;
        return false;
    }
    auto const written = static_cast<std::size_t>(put.Value);
    Stream.LineCut = written < text.size() && text[written - 1] != '\n';
    if (written >= before)
        Stream.Dropped = 0;
    if (written == text.size())
        return true;
    if (!line.empty())
        ++Stream.Dropped;  // this line, or the rest of it
    return false;
}

void PrepareErrorOutput() {
    struct stat status {};
    if (!FileStatusOf(STDERR_FILENO, status).Ok()) {
        Stream.How = Way::Nowhere;
        return;
    }
    if (S_ISSOCK(status.st_mode)) {
        Stream.How = Way::Send;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        CallResult const reopened = OpenExisting("/proc/self/fd/2", O_WRONLY | O_NONBLOCK, Stream.Reopened);
        if (reopened.Ok()) {
            Stream.Fd = Stream.Reopened.Get();
            Stream.How = Way::Write;
        } else {
            // ENXIO: a pipe nobody reads, or ever will.
            Stream.How = reopened.Error == ENXIO ? Way::Nowhere : Way::WhenReady;
        }
    } else {
        Stream.How = Way::Write;
    }
}

void WriteDroppedCount() {
    if (Stream.Dropped > 0)
        (void)WriteErrorLine({});
}

}  // namespace tarnek
