#include "platform/posix/HistoryFile.h"

#include "platform/PipeNamespace.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/text/DecimalText.h"
#include "platform/text/EscapedText.h"
#include "platform/posix/calls/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnek {

namespace {

constexpr std::string_view DefaultStateDirectory = "/.local/state";  // under $HOME
constexpr std::string_view OwnDirectory = "tarnek";
// A longer file name keeps this much of the encoded name, then '~' and a
// hash of the whole name.
constexpr std::size_t LongestPlainName = 200;
constexpr std::size_t KeptOfLongName = 180;

// Directory paths and the path handed to the library; PATH_MAX bounds both.
constinit std::array<char, 4096> DirectoryPath{};
constinit std::array<char, 4096 + 1 + HistoryFileNameSize> FilePath{};
constinit int DirectoryDescriptor = -1;

constexpr bool KeptAsIs(char c, std::size_t position) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           (c == '.' && position > 0);
}

// Appends `part` to the path being built; false when it does not fit.
bool Append(std::size_t& length, std::string_view part) {
    if (length + part.size() >= DirectoryPath.size())
        return false;
    for (char const c : part)
        DirectoryPath[length++] = c;
    DirectoryPath[length] = '\0';
    return true;
}

// Creates each missing directory of the path, private to the user, as the
// state directory's owner would.
void CreateDirectories(std::size_t length) {
    for (std::size_t i = 1; i <= length; ++i) {
        if (i < length && DirectoryPath[i] != '/')
            continue;
        char const kept = DirectoryPath[i];
        DirectoryPath[i] = '\0';
        Call("mkdir", [&] { return ::mkdir(DirectoryPath.data(), 0700); });
        DirectoryPath[i] = kept;
    }
}

}  // namespace

std::size_t HistoryFileName(std::string_view pipeName, char* name) {
    bool const local = IsLocalPipeName(pipeName);
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the name as the pipe call sees it
    std::size_t length = 0;
    bool cut = false;
    for (std::size_t i = 0; i < pipeName.size(); ++i) {
        char const c = local ? ToCapital(pipeName[i]) : pipeName[i];
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        if (cut)
            continue;
        std::size_t const needed = KeptAsIs(c, length) ? 1 : 3;
        if (length + needed > LongestPlainName) {
            cut = true;
            continue;
        }
        if (needed == 1) {
            name[length++] = c;
        } else {
            auto const byte = static_cast<unsigned char>(c);
            name[length++] = '%';
            name[length++] = HexDigits[byte >> 4];
            name[length++] = HexDigits[byte & 0xF];
        }
    }
    if (cut) {
        length = std::min(length, KeptOfLongName);
        name[length++] = '~';
        for (int shift = 60; shift >= 0; shift -= 4)
            name[length++] = HexDigits[(hash >> shift) & 0xF];
    }
    name[length] = '\0';
    return length;
}

char const* OpenHistoryFile(std::string_view pipeName, std::string_view& problem) {
    problem = {};
    std::size_t length = 0;
    char const* const state = std::getenv("XDG_STATE_HOME");
    char const* const home = std::getenv("HOME");
    // A relative XDG_STATE_HOME is invalid and ignored, as the base
    // directory rules say.
    if (state != nullptr && state[0] == '/') {
        if (!Append(length, state))
            return nullptr;
    } else if (home != nullptr && home[0] == '/') {
        if (!Append(length, home) || !Append(length, DefaultStateDirectory))
            return nullptr;
    } else {
        return nullptr;
    }
    if (!Append(length, "/") || !Append(length, OwnDirectory))
        return nullptr;
    CreateDirectories(length);

    CallResult const opened = Call("open",
        [&] { return ::open(DirectoryPath.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (opened.Failed()) {
        problem = "the history directory cannot be opened";
        return nullptr;
    }
    int const directory = static_cast<int>(opened.Value);
    struct stat status {};
    if (Call("fstat", [&] { return ::fstat(directory, &status); }).Failed() || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0) {
        CloseDescriptor(directory);
        problem = "the history directory is not private to this user (it must be mode 0700 and yours)";
        return nullptr;
    }

    std::array<char, HistoryFileNameSize> name{};
    HistoryFileName(pipeName, name.data());
    CallResult const file = Call("openat", [&] {
        return ::openat(directory, name.data(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    });
    struct stat fileStatus {};
    bool const usable = !file.Failed() &&
                        !Call("fstat", [&] { return ::fstat(static_cast<int>(file.Value), &fileStatus); }).Failed() &&
                        S_ISREG(fileStatus.st_mode) && fileStatus.st_uid == ::geteuid() &&
                        ((fileStatus.st_mode & 0777) == 0600 ||
                         !Call("fchmod", [&] { return ::fchmod(static_cast<int>(file.Value), 0600); }).Failed());
    if (!file.Failed())
        CloseDescriptor(static_cast<int>(file.Value));
    if (!usable) {
        CloseDescriptor(directory);
        problem = "the history file cannot be made a private file";
        return nullptr;
    }

    // The library opens the file by name; through our own open directory
    // that name cannot be redirected. Where no such name exists, the path
    // is the directory's, which is the user's alone, as checked above.
    DirectoryDescriptor = directory;
    std::size_t used = 0;
    auto put = [&](std::string_view part) {
        for (char const c : part)
            FilePath[used++] = c;
    };
#if TARNEK_HAVE_PROC_SELF_FD
    put("/proc/self/fd/");
    DecimalRoom digits{};
    put(DecimalText(static_cast<unsigned>(directory), digits));
#else
    put({DirectoryPath.data(), length});
#endif
    put("/");
    put(name.data());
    FilePath[used] = '\0';
    return FilePath.data();
}

}  // namespace tarnek
