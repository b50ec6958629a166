// A file's whole contents on POSIX systems: read(2) into anonymous pages
// that grow with the bytes. A regular file's size is known before the first
// read, so its room is made at once and a file over the limit is refused
// without a byte read; anything else (standard input, a pipe, a FIFO, a
// file of /proc) is read until its end, the room doubling as it fills.

#include "platform/FileContents.h"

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

// The first room for a file of unknown size.
constexpr std::size_t FirstRoom = 64 * 1024;

// The path with a NUL behind it; static, like every buffer of the client.
constinit std::array<char, PATH_MAX> PathText{};
constinit ErrorTextRoom WhyRoom{};

FileReadOutcome Failure(int error, FileContents& contents) {
    ReleaseFileContents(contents);
    return {FileReadState::Failed, DescribeSystemError(error, WhyRoom)};
}

}  // namespace

FileReadOutcome ReadWholeFile(std::string_view path, std::size_t limit, std::size_t spare, FileContents& contents) {
    UniqueFd opened;
    int fd = STDIN_FILENO;
    if (path != StandardInputFileName) {
        if (path.size() >= PathText.size() || path.find('\0') != std::string_view::npos)
            return Failure(ENAMETOOLONG, contents);
        std::copy(path.begin(), path.end(), PathText.begin());
        PathText[path.size()] = '\0';
        if (CallResult const open = Open(PathText.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0, opened); open.Failed())
            return Failure(open.Error, contents);
        fd = opened.Get();
    }
    struct stat status {};
    if (CallResult const stated = FileStatusOf(fd, status); stated.Failed())
        return Failure(stated.Error, contents);
    if (S_ISDIR(status.st_mode))
        return Failure(EISDIR, contents);
    // One byte more than the limit tells a file that fits exactly from one
    // that does not.
    std::size_t room = FirstRoom;
    if (S_ISREG(status.st_mode) && status.st_size >= 0) {
        if (static_cast<unsigned long long>(status.st_size) > limit)
            return {FileReadState::TooLarge, {}};
        room = static_cast<std::size_t>(status.st_size) + 1;
    }
    for (;;) {
        std::size_t const wanted = std::min(room, limit + 1) + spare;
        if (!GrowMappedMemory(contents.Memory, wanted))
            return Failure(ENOMEM, contents);
        std::size_t const free = std::min(contents.Memory.Size - spare, limit + 1) - contents.Length;
        CallResult const got = Read(fd, contents.Memory.Bytes + contents.Length, free);
        if (got.Failed())
            return Failure(got.Error, contents);
        if (got.Value == 0)
            return {FileReadState::Read, {}};
        contents.Length += static_cast<std::size_t>(got.Value);
        if (contents.Length > limit) {
            ReleaseFileContents(contents);
            return {FileReadState::TooLarge, {}};
        }
        // The room is full (short of the limit): twice as much.
        if (contents.Length + spare >= contents.Memory.Size)
            room = contents.Length * 2;
    }
}

}  // namespace tarnek
