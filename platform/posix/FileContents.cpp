// A file's whole contents on POSIX systems: read(2) into anonymous pages
// (FileReading.h). A regular file's size is known before the first read;
// anything else (standard input, a pipe, a FIFO, a file of /proc) is read
// until its end.

#include "platform/FileContents.h"

#include "platform/FileReading.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnek {

namespace {

// The path with a NUL behind it; static, like every buffer of the client.
constinit std::array<char, PATH_MAX> PathText{};
constinit ErrorTextRoom WhyRoom{};

FileReadOutcome Failure(int error) {
    return {FileReadState::Failed, DescribeSystemError(error, WhyRoom)};
}

}  // namespace

FileReadOutcome ReadWholeFile(std::string_view path, std::size_t limit, std::size_t spare, FileContents& contents) {
    UniqueFd opened;
    int fd = STDIN_FILENO;
    if (path != StandardInputFileName) {
        if (path.size() >= PathText.size() || path.find('\0') != std::string_view::npos)
            return Failure(ENAMETOOLONG);
        std::copy(path.begin(), path.end(), PathText.begin());
        PathText[path.size()] = '\0';
        if (CallResult const open = Open(PathText.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0, opened); open.Failed())
            return Failure(open.Error);
        fd = opened.Get();
    }
    struct stat status {};
    if (CallResult const stated = FileStatusOf(fd, status); stated.Failed())
        return Failure(stated.Error);
    if (S_ISDIR(status.st_mode))
        return Failure(EISDIR);
    std::optional<std::uint64_t> knownSize;
    if (S_ISREG(status.st_mode) && status.st_size >= 0)
        knownSize = static_cast<std::uint64_t>(status.st_size);
    int readError = 0;
    switch (ReadUntilEnd(contents, limit, spare, knownSize, [&](char* into, std::size_t room) {
        CallResult const got = Read(fd, into, room);
        readError = got.Error;
        return got.Value;
    })) {
    case FileReadEnd::Read: return {FileReadState::Read, {}};
    case FileReadEnd::TooLarge: return {FileReadState::TooLarge, {}};
    case FileReadEnd::ReadFailed: return Failure(readError);
    case FileReadEnd::OutOfMemory: return Failure(ENOMEM);
    }
    return Failure(EIO);
}

}  // namespace tarnek
