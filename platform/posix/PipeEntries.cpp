// The list of pipes where the kernel keeps no table of sockets to read: the
// socket files in the user's directory of pipes (PipeDirectory.h), each one
// a \PIPE\ name. The directory says nothing of whether a server still
// listens, so a socket file that a server left behind is listed too. Only
// this user's pipes live there, and no other sockets are known: `all` adds
// nothing. The names are kept in the table of PipeEntries.h.

#include "platform/PipeList.h"

#include "platform/PipeEntries.h"
#include "platform/PipeNamespace.h"
#include "platform/StandardStreams.h"
#include "platform/posix/ListeningPipe.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/names/PipeDirectory.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnek {

namespace {

// A file's name counts when it is the one a \PIPE\ name maps to: capitals,
// no slash, and short enough for a socket address in this directory.
bool IsPipeFileName(std::string_view directory, std::string_view file) {
    std::array<char, sizeof(sockaddr_un::sun_path) + LocalPipePrefix.size()> typed{};
    if (file.size() > typed.size() - LocalPipePrefix.size())
        return false;
    std::copy(LocalPipePrefix.begin(), LocalPipePrefix.end(), typed.begin());
    std::copy(file.begin(), file.end(), typed.begin() + LocalPipePrefix.size());
    PipeAddress mapped;
    std::string_view const name(typed.data(), LocalPipePrefix.size() + file.size());
    return MapPipeFile(name, directory, mapped) == PipeAddressKind::PipeFile &&
           std::string_view(mapped.Address.sun_path + directory.size() + 1) == file;
}

// Keeps the \PIPE\ name of every socket file in the directory; the error
// number of a failure, 0 otherwise. A directory that is not there yet holds
// no pipes; one that is not the user's alone is not read (`problem`).
int ReadDirectory(std::string_view& problem) {
    std::string_view const directory = PipeDirectory();
    if (directory.empty())
        return ENAMETOOLONG;
    PipeDirectoryCheck const check = CheckPipeDirectory(directory.data());
    if (check.State == PipeDirectoryState::Missing)
        return 0;
    if (check.State != PipeDirectoryState::Private) {
        problem = PipeDirectoryProblem(directory, check);
        return check.Error != 0 ? check.Error : EACCES;
    }
    CallResult const opened = OpenNumber(directory.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened.Failed())
        return opened.Error;
    int const fd = static_cast<int>(opened.Value);
    DIR* entries = nullptr;
    if (CallResult const failed = OpenDirectoryStream(fd, entries); failed.Failed()) {
        (void)Close(fd);
        return failed.Error;
    }
    std::array<char, sizeof(sockaddr_un::sun_path) + LocalPipePrefix.size()> typed{};
    std::copy(LocalPipePrefix.begin(), LocalPipePrefix.end(), typed.begin());
    for (dirent const* entry; (entry = ::readdir(entries)) != nullptr;) {
        std::string_view const file = entry->d_name;
        struct stat status {};
        if (!IsPipeFileName(directory, file) ||
            FileStatusAt(fd, entry->d_name, status).Failed() ||
            !S_ISSOCK(status.st_mode))
            continue;
        std::copy(file.begin(), file.end(), typed.begin() + LocalPipePrefix.size());
        KeepListName({typed.data(), LocalPipePrefix.size() + file.size()}, 0);
    }
    ::closedir(entries);
    return 0;
}

}  // namespace

// Straight to handle 2: nowhere is left to report a failure of its own.
void WriteListError(std::string_view text) {
    (void)WriteAll(STDERR_FILENO, text);
}

std::string_view ReadPipeEntries(bool) {
    std::string_view problem;
    if (int const error = ReadDirectory(problem); error != 0)
        return !problem.empty() ? problem : ErrorText(error);
    return {};
}

std::string_view EntryHead(std::uint8_t) {
    return {};
}

std::string_view EntryTail(std::uint8_t) {
    return {};
}

// The directory keeps a socket file after its server has gone; a file is
// the best this system can tell.
Listening ListeningPipe(std::string_view pipeName) {
    PipeAddress mapped;
    if (MapPipeName(pipeName, mapped) != PipeAddressKind::PipeFile)
        return Listening::Unknown;
    struct stat status {};
    CallResult const found = FileStatus(mapped.Address.sun_path, status);
    if (found.Failed())
        return found.Error == ENOENT ? Listening::No : Listening::Unknown;
    return S_ISSOCK(status.st_mode) ? Listening::Yes : Listening::No;
}

}  // namespace tarnek
