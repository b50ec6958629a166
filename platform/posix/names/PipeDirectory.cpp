#include "platform/posix/names/PipeDirectory.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnek {

namespace {

constexpr std::string_view OwnDirectory = "/tarnek";
constexpr std::string_view TemporaryPrefix = "/tarnek-";
constexpr std::string_view TemporaryDirectory = "/tmp";
constexpr std::string_view HomeDirectory = "/.tarnek";

// The chosen directory, with room for any path; a socket address takes at
// most 107 bytes of it with the name, which the mapping checks.
constinit std::array<char, 4096> ChosenPath{};
constinit std::size_t ChosenLength = 0;
constinit bool Chosen = false;

// Room for the longest problem text: the path and one clause.
constinit std::array<char, 4096 + 160> ProblemText{};

// Appends `part` at `length`; false when it and a NUL do not fit.
bool Append(char* path, std::size_t capacity, std::size_t& length, std::string_view part) {
    if (part.size() >= capacity - length)
        return false;
    std::copy(part.begin(), part.end(), path + length);
    length += part.size();
    path[length] = '\0';
    return true;
}

// XDG_RUNTIME_DIR counts only as the base directory rules describe it: an
// absolute path to a directory of this user, mode 0700 exactly.
bool UsableRuntimeDirectory(char const* runtimeDirectory, uid_t user) {
    if (runtimeDirectory == nullptr || runtimeDirectory[0] != '/')
        return false;
    struct stat status {};
    return LinkStatus(runtimeDirectory, status).Ok() && S_ISDIR(status.st_mode) &&
           status.st_uid == user && (status.st_mode & 0777) == 0700;
}

// $HOME counts only where no other user can rename or replace what is in
// it: an absolute path to a directory of this user that only this user may
// write (reached through a symbolic link or not, as homes often are).
bool UsableHomeDirectory(char const* homeDirectory, uid_t user) {
    if (homeDirectory == nullptr || homeDirectory[0] != '/')
        return false;
    struct stat status {};
    return FileStatus(homeDirectory, status).Ok() && S_ISDIR(status.st_mode) &&
           status.st_uid == user && (status.st_mode & 022) == 0;
}

// Whether something of another user is at `path` (NUL-terminated): in a
// sticky /tmp, no one but its owner (and root) can ever take it away.
bool TakenByAnotherUser(char const* path, uid_t user) {
    struct stat status {};
    return LinkStatus(path, status).Ok() && status.st_uid != user;
}

// `base` without the '/' it may end in, then `own`, into `path`; the
// length, or 0 when it does not fit.
std::size_t Under(std::string_view base, std::string_view own, char* path, std::size_t capacity) {
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    std::size_t length = 0;
    return Append(path, capacity, length, base) && Append(path, capacity, length, own) ? length : 0;
}

// `temporaryDirectory`/tarnek-UID into `path`; its length, or 0.
std::size_t TemporaryUnder(std::string_view temporaryDirectory, uid_t user, char* path, std::size_t capacity) {
    std::array<char, 12> digits{};
    std::size_t first = digits.size();
    for (uid_t value = user; first == digits.size() || value != 0; value /= 10)
        digits[--first] = static_cast<char>('0' + value % 10);
    std::size_t length = 0;
    return Append(path, capacity, length, temporaryDirectory) && Append(path, capacity, length, TemporaryPrefix) &&
                   Append(path, capacity, length, {digits.data() + first, digits.size() - first})
               ? length
               : 0;
}

}  // namespace

std::size_t ChoosePipeDirectory(char const* runtimeDirectory, std::string_view temporaryDirectory,
                                char const* homeDirectory, uid_t user, char* path, std::size_t capacity) {
    if (capacity == 0)
        return 0;
    path[0] = '\0';
    if (UsableRuntimeDirectory(runtimeDirectory, user))
        return Under(runtimeDirectory, OwnDirectory, path, capacity);
    std::size_t const temporary = TemporaryUnder(temporaryDirectory, user, path, capacity);
    // Another user who made it first would keep this one from serving any
    // pipe name; a directory of its own in $HOME takes its place then.
    if (temporary == 0 || !TakenByAnotherUser(path, user) || !UsableHomeDirectory(homeDirectory, user))
        return temporary;
    if (std::size_t const home = Under(homeDirectory, HomeDirectory, path, capacity); home != 0)
        return home;
    return TemporaryUnder(temporaryDirectory, user, path, capacity);  // said refused, as it is
}

std::string_view PipeDirectory() {
    if (!Chosen) {
        ChosenLength = ChoosePipeDirectory(std::getenv("XDG_RUNTIME_DIR"), TemporaryDirectory, std::getenv("HOME"),
                                           ::geteuid(), ChosenPath.data(), ChosenPath.size());
        Chosen = true;
    }
    return {ChosenPath.data(), ChosenLength};
}

PipeDirectoryCheck CheckPipeDirectory(char const* path) {
    struct stat status {};
    CallResult const found = LinkStatus(path, status);
    if (found.Failed())
        return {found.Error == ENOENT ? PipeDirectoryState::Missing : PipeDirectoryState::Failed, found.Error};
    if (!S_ISDIR(status.st_mode))
        return {PipeDirectoryState::NotDirectory, 0};
    if (status.st_uid != ::geteuid())
        return {PipeDirectoryState::NotOwned, 0};
    if ((status.st_mode & 077) != 0)
        return {PipeDirectoryState::OpenToOthers, 0};
    return {PipeDirectoryState::Private, 0};
}

PipeDirectoryCheck MakePipeDirectory(char const* path) {
    // mkdir never follows a symbolic link that is there: it fails with
    // EEXIST, and the check below sees the link for what it is.
    CallResult const made = MakeDirectory(path, 0700);
    if (made.Failed() && made.Error != EEXIST)
        return {PipeDirectoryState::Failed, made.Error};
    return CheckPipeDirectory(path);
}

std::string_view PipeDirectoryProblem(std::string_view path, PipeDirectoryCheck check) {
    std::string_view clause;
    switch (check.State) {
    case PipeDirectoryState::Private:
    case PipeDirectoryState::Missing: return {};
    case PipeDirectoryState::NotDirectory: clause = " is not a directory (a symbolic link or a file): refused"; break;
    case PipeDirectoryState::NotOwned:
        clause = " belongs to another user, who may have made it first: refused (remove it, or set XDG_RUNTIME_DIR)";
        break;
    case PipeDirectoryState::OpenToOthers: clause = " is open to other users: refused (it must be mode 0700)"; break;
    case PipeDirectoryState::Failed: clause = ErrorText(check.Error); break;
    }
    std::size_t length = 0;
    constexpr std::string_view Start = "the directory of this user's pipes, ";
    bool const fits = Append(ProblemText.data(), ProblemText.size(), length, Start) &&
                      Append(ProblemText.data(), ProblemText.size(), length, path) &&
                      (check.State != PipeDirectoryState::Failed ||
                       Append(ProblemText.data(), ProblemText.size(), length, ": ")) &&
                      Append(ProblemText.data(), ProblemText.size(), length, clause);
    return fits ? std::string_view(ProblemText.data(), length) : clause;
}

std::string_view PreparePipeDirectory() {
    std::string_view const path = PipeDirectory();
    if (path.empty())
        return "the directory of this user's pipes cannot be named (XDG_RUNTIME_DIR is too long)";
    return PipeDirectoryProblem(path, MakePipeDirectory(path.data()));
}

}  // namespace tarnek
