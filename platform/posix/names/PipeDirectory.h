#pragma once
// Where \PIPE\ names live on a system without an abstract socket namespace:
// socket files in a directory of the user's own, so that no other user can
// take a name first or answer in its place. It is $XDG_RUNTIME_DIR/tarnek
// when XDG_RUNTIME_DIR names a directory of this user with mode 0700, and
// /tmp/tarnek-UID otherwise. The server makes it (mode 0700) before it binds;
// both programs use it only while it is a directory of this user that no
// one else may enter, as lstat sees it: in a sticky /tmp no other user can
// rename or replace it once it is ours.

#include <cstddef>
#include <string_view>

#include <sys/types.h>

namespace tarnek {

enum class PipeDirectoryState {
    Private,       // a directory of this user, closed to everyone else
    Missing,       // nothing there yet
    NotDirectory,  // a symbolic link or another kind of file
    NotOwned,      // a directory of another user
    OpenToOthers,  // this user's, but others may enter it or write in it
    Failed,        // lstat or mkdir failed otherwise (Error says why)
};

struct PipeDirectoryCheck {
    PipeDirectoryState State;
    int Error;  // errno of Failed
};

// The directory chosen from `runtimeDirectory` (XDG_RUNTIME_DIR's value, or
// null when unset), `temporaryDirectory` (/tmp, a test's own elsewhere) and
// `user`, written into `path` of `capacity` bytes with its terminating NUL;
// its length, or 0 when it does not fit.
std::size_t ChoosePipeDirectory(char const* runtimeDirectory, std::string_view temporaryDirectory, uid_t user,
                                char* path, std::size_t capacity);

// This process's directory of pipes, chosen once from its environment and
// effective user.
std::string_view PipeDirectory();

// What is at `path` (NUL-terminated), without following a symbolic link.
PipeDirectoryCheck CheckPipeDirectory(char const* path);

// Makes the directory at `path` (mode 0700) unless something is there, then
// checks it: the server's step before it binds a \PIPE\ name.
PipeDirectoryCheck MakePipeDirectory(char const* path);

// One clause that says what is wrong with the directory at `path` (for
// "unable to bind \PIPE\X: ..." and the client's --explain); empty for
// Private and Missing.
std::string_view PipeDirectoryProblem(std::string_view path, PipeDirectoryCheck check);

// PreparePipeDirectory: MakePipeDirectory on PipeDirectory(), and its
// problem, if any, as PipeDirectoryProblem words it.
std::string_view PreparePipeDirectory();

}  // namespace tarnek
