# What the system the programs are built for can do, decided here once, by
# looking for each capability itself (a header, a symbol, a constant), never
# by the system's name. Every source that needs one tests its macro,
# TARNEK_HAVE_<NAME>, defined to 0 or 1 for every target that links
# tarnek_capabilities; -Wundef in tarnek_warnings makes a misspelt one an
# error. A port to another system is the list of capabilities it lacks, each
# with the portable path beside it (README, "Porting").
#
# TARNEK_PORTABLE has every probe answer "absent", whatever the system has,
# so that the programs are built from POSIX.1-2017 calls only: the stand-in,
# on this machine, for macOS, the BSDs and any system the probes do not know
# (.ci/portable.sh checks their imports against .ci/posix-imports.txt).

include(CheckSymbolExists)
include(CheckIncludeFileCXX)

option(TARNEK_PORTABLE "Build from POSIX calls alone: every capability probe answers absent" OFF)

add_library(tarnek_capabilities INTERFACE)

# tarnek_capability(NAME "what it is" <probe result variable>)
# Records TARNEK_HAVE_NAME as 0 or 1 and prints the decision once.
function(tarnek_capability name description found)
  if(TARNEK_PORTABLE OR NOT ${found})
    set(value 0)
  else()
    set(value 1)
  endif()
  set(TARNEK_HAVE_${name} ${value} CACHE INTERNAL "${description}")
  target_compile_definitions(tarnek_capabilities INTERFACE TARNEK_HAVE_${name}=${value})
  message(STATUS "tarnek capability ${name} (${description}): ${value}")
endfunction()

if(WIN32)
  return()
endif()

# The probes see what the programs see: glibc hides its extensions without
# _GNU_SOURCE, which g++ defines for every C++ source anyway.
set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)

check_symbol_exists(epoll_create1 "sys/epoll.h" TARNEK_PROBE_EPOLL)
tarnek_capability(EPOLL "epoll(7) for the server's loop" TARNEK_PROBE_EPOLL)

check_symbol_exists(signalfd "sys/signalfd.h" TARNEK_PROBE_SIGNALFD)
tarnek_capability(SIGNALFD "signals read from a descriptor" TARNEK_PROBE_SIGNALFD)

check_symbol_exists(SYS_pidfd_open "sys/syscall.h" TARNEK_PROBE_PIDFD)
tarnek_capability(PIDFD "a descriptor for each child process" TARNEK_PROBE_PIDFD)

# The C library's error descriptions from static storage, without a locale
# (glibc 2.32): safe in a signal handler, unlike strerror.
check_symbol_exists(strerrordesc_np "string.h" TARNEK_PROBE_STRERRORDESC_NP)
tarnek_capability(STRERRORDESC_NP "error descriptions without a locale" TARNEK_PROBE_STRERRORDESC_NP)

check_symbol_exists(mremap "sys/mman.h" TARNEK_PROBE_MREMAP)
tarnek_capability(MREMAP "mapped memory grown in place" TARNEK_PROBE_MREMAP)

check_symbol_exists(SO_PEERCRED "sys/socket.h" TARNEK_PROBE_SO_PEERCRED)
tarnek_capability(SO_PEERCRED "the peer's user and process of a socket" TARNEK_PROBE_SO_PEERCRED)
# The BSDs' and macOS's way to the same user (not its process).
check_symbol_exists(getpeereid "unistd.h" TARNEK_PROBE_GETPEEREID)
tarnek_capability(GETPEEREID "the peer's user of a socket, through getpeereid" TARNEK_PROBE_GETPEEREID)
# Whether a socket's peer user can be told at all, by either of them
# (PeerIdentity in platform/posix/calls/Calls.h): what the peer checks test.
if(TARNEK_HAVE_SO_PEERCRED OR TARNEK_HAVE_GETPEEREID)
  set(TARNEK_PEER_USER_KNOWN TRUE)
else()
  set(TARNEK_PEER_USER_KNOWN FALSE)
endif()
tarnek_capability(PEER_USER "a socket's peer user told" TARNEK_PEER_USER_KNOWN)

# Refusing passed descriptors on the socket itself (SO_PASSRIGHTS, Linux 6.16)
# belongs to Linux's family of credential options; the headers may not know
# the option yet, so the family is what is probed.
check_symbol_exists(SO_PASSCRED "sys/socket.h" TARNEK_PROBE_SO_PASSCRED)
tarnek_capability(SO_PASSRIGHTS "a socket that refuses passed descriptors" TARNEK_PROBE_SO_PASSCRED)

check_include_file_cxx("linux/unix_diag.h" TARNEK_PROBE_UNIX_DIAG)
tarnek_capability(UNIX_DIAG "the kernel's table of listening sockets" TARNEK_PROBE_UNIX_DIAG)

# Names outside the file system: the kernel's abstract socket namespace. No
# header tells of it, so the probe binds such a name (unique to the probe's
# process) and sees whether the kernel takes it.
include(CheckCSourceRuns)
check_c_source_runs([[
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
int main(void) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    int const length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "tarnek-probe-%ld", (long)getpid());
    int const fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return 1;
    return bind(fd, (struct sockaddr*)&address, (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length)) == 0 ? 0 : 1;
}
]] TARNEK_PROBE_ABSTRACT_SOCKETS)
tarnek_capability(ABSTRACT_SOCKETS "socket names outside the file system" TARNEK_PROBE_ABSTRACT_SOCKETS)

check_symbol_exists(PR_SET_CHILD_SUBREAPER "sys/prctl.h" TARNEK_PROBE_SUBREAPER)
tarnek_capability(SUBREAPER "adopting a program's orphaned descendants" TARNEK_PROBE_SUBREAPER)

# Calls outside POSIX.1-2017 that do in one call what POSIX does in two or
# more, each with its POSIX fallback inside its one wrapper in
# platform/posix/calls/ (Calls.h, Calls.cpp), which alone tests the macro.
check_symbol_exists(accept4 "sys/socket.h" TARNEK_PROBE_ACCEPT4)
tarnek_capability(ACCEPT4 "accepting with the new socket's flags set at once" TARNEK_PROBE_ACCEPT4)
check_symbol_exists(pipe2 "unistd.h" TARNEK_PROBE_PIPE2)
tarnek_capability(PIPE2 "pipes made with their flags set at once" TARNEK_PROBE_PIPE2)
check_symbol_exists(SYS_close_range "sys/syscall.h" TARNEK_PROBE_CLOSE_RANGE)
tarnek_capability(CLOSE_RANGE "closing a range of descriptors in one call" TARNEK_PROBE_CLOSE_RANGE)
check_symbol_exists(posix_spawn_file_actions_addclosefrom_np "spawn.h" TARNEK_PROBE_SPAWN_CLOSEFROM)
tarnek_capability(SPAWN_CLOSEFROM "a spawned program's descriptors closed from a number on"
                  TARNEK_PROBE_SPAWN_CLOSEFROM)
check_symbol_exists(flock "sys/file.h" TARNEK_PROBE_FLOCK)
tarnek_capability(FLOCK "locks held by an open file rather than by a process" TARNEK_PROBE_FLOCK)
# The line editor runs on a stack of its own (platform/posix/LineEditor.cpp),
# switched to through ucontext; without it the terminal is read plainly.
check_symbol_exists(swapcontext "ucontext.h" TARNEK_PROBE_UCONTEXT)
tarnek_capability(UCONTEXT "switching to a stack of our own" TARNEK_PROBE_UCONTEXT)

check_symbol_exists(O_PATH "fcntl.h" TARNEK_PROBE_O_PATH)
tarnek_capability(O_PATH "directories held open for their names alone" TARNEK_PROBE_O_PATH)

# A file reached by a name through a directory held open (/proc/self/fd/N),
# for a library that opens files by name alone.
check_c_source_runs([[
#include <unistd.h>
int main(void) { return access("/proc/self/fd", X_OK) == 0 ? 0 : 1; }
]] TARNEK_PROBE_PROC_SELF_FD)
tarnek_capability(PROC_SELF_FD "files named through an open directory" TARNEK_PROBE_PROC_SELF_FD)

find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBSYSTEMD IMPORTED_TARGET libsystemd)
endif()
tarnek_capability(LIBSYSTEMD "socket activation and the readiness notice" LIBSYSTEMD_FOUND)

unset(CMAKE_REQUIRED_DEFINITIONS)
