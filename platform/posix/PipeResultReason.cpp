// The result codes of the pipe call as this system produces them, in words.

#include "platform/NamedPipeCall.h"

#include "platform/PipeNamespace.h"
#include "platform/posix/ListeningPipe.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/names/PipeDirectory.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include <sys/stat.h>

namespace tarnek {

std::string_view PipeResultReason(std::uint32_t result) {
    switch (result) {
    case PipeResult::Success: return "success";
    case PipeResult::FileNotFound: return "no such pipe (nothing listens at that address)";
    case PipeResult::AccessDenied: return "access denied (not allowed, or the server runs as another user)";
    case PipeResult::BadNetworkPath: return "remote pipes cannot be reached from this system";
    case PipeResult::BrokenPipe: return "the server closed the connection without a reply";
    case PipeResult::Timeout: return "no reply in time";
    case PipeResult::InvalidName: return "the pipe name is empty";
    case PipeResult::NameTooLong: return "the name is too long for a socket address here (at most 107 bytes)";
    case PipeResult::PipeBusy: return "the server is busy (its queue stayed full)";
    case PipeResult::MoreData: return "the reply is longer than 255 bytes";
    case PipeResult::GeneralFailure: return "the exchange failed (a system call failed)";
    default: return "the exchange failed";
    }
}

namespace {

// True when `text` begins with `prefix`, in any letter case.
bool StartsWithAnyCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char a, char b) { return ToCapital(a) == ToCapital(b); });
}

// Room for the advice after a name that nothing serves.
constinit std::array<char, 512> Advice{};

// The advice for a name that is no \PIPE\ name and that nothing serves,
// when a pipe that listens differs from it only by the \PIPE\ prefix or by
// the backslashes a shell removes from an unquoted name (\PIPE\ECHO typed
// bare becomes PIPEECHO, \\.\pipe\echo becomes .pipeecho); empty when
// there is none. Only names a person can type back as shown are offered.
std::string_view NearPipeAdvice(std::string_view name) {
    if (name.empty() || name.size() > 255 ||
        std::any_of(name.begin(), name.end(), [](char c) { return c <= ' ' || c > '~' || c == '\'' || c == '/'; }))
        return {};
    struct Reading {
        std::string_view Rest;  // what follows \PIPE\ in the name meant
        bool ShellAte;          // the shell took its backslashes
    };
    Reading readings[3]{};
    std::size_t count = 0;
    for (std::string_view const eaten : {std::string_view(".PIPE"), std::string_view("PIPE")})
        if (StartsWithAnyCase(name, eaten) && name.size() > eaten.size()) {
            readings[count++] = {name.substr(eaten.size()), true};
            break;
        }
    readings[count++] = {name, false};
    for (std::size_t i = 0; i < count; ++i) {
        std::array<char, 6 + 256> meant{};
        char* end = std::copy(LocalPipePrefix.begin(), LocalPipePrefix.end(), meant.begin());
        end = std::copy(readings[i].Rest.begin(), readings[i].Rest.end(), end);
        std::string_view const pipe(meant.data(), static_cast<std::size_t>(end - meant.data()));
        if (ListeningPipe(pipe) != Listening::Yes)
            continue;
        std::string_view const parts[]{
            readings[i].ShellAte ? "no such pipe; the shell seems to have taken the backslashes out of "
                                 : "no such pipe here, but the pipe ",
            pipe,
            readings[i].ShellAte ? ", which is served: quote the name, as '"
                                 : " is served: name it with its prefix, as '",
            pipe, "'"};
        char* out = Advice.begin();
        for (std::string_view const part : parts)
            out = std::copy(part.begin(), part.end(), out);
        return {Advice.data(), static_cast<std::size_t>(out - Advice.data())};
    }
    return {};
}

}  // namespace

std::string_view PipeFailureReason(std::string_view name, std::uint32_t result) {
    PipeAddress address;
    PipeAddressKind const kind = MapPipeName(name, address);
    // Where \PIPE\ names are socket files, their own reasons.
    if (kind == PipeAddressKind::Unmappable && result == PipeResult::InvalidName)
        return UnmappableReason(name);
    if (kind == PipeAddressKind::TooLong && result == PipeResult::NameTooLong && !TARNEK_HAVE_ABSTRACT_SOCKETS &&
        IsLocalPipeName(name))
        return "the name is too long for a socket file in the directory of pipes (the directory's path, a /, and "
               "the name after \\PIPE\\ take at most 107 bytes)";
    if (kind == PipeAddressKind::PipeFile && result == PipeResult::AccessDenied) {
        std::string_view const directory = PipeDirectory();
        if (std::string_view const problem = PipeDirectoryProblem(directory, CheckPipeDirectory(directory.data()));
            !problem.empty())
            return problem;
    }
    struct stat status {};
    if (result != PipeResult::FileNotFound || (kind != PipeAddressKind::Path && kind != PipeAddressKind::PipeFile))
        return PipeResultReason(result);
    if (FileStatus(address.Address.sun_path, status).Failed()) {
        std::string_view const advice = kind == PipeAddressKind::Path ? NearPipeAdvice(name) : std::string_view();
        return !advice.empty() ? advice : PipeResultReason(result);
    }
    switch (status.st_mode & S_IFMT) {
    case S_IFSOCK:
        return "no such pipe: a socket file is there, but nothing listens on it (stale, left by a server that is "
               "gone?)";
    case S_IFIFO: return "is a FIFO (a named pipe of the file system), not a socket; TARNEK talks to sockets";
    case S_IFREG: return "is a regular file, not a socket; TARNEK talks to sockets";
    case S_IFDIR: return "is a directory, not a socket; TARNEK talks to sockets";
    case S_IFCHR:
    case S_IFBLK: return "is a device, not a socket; TARNEK talks to sockets";
    default: return PipeResultReason(result);
    }
}

}  // namespace tarnek
