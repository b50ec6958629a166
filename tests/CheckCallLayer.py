#!/usr/bin/env python3
"""Holds the programs, the tests' support code, the benchmark helpers and the
fuzzers to their call layers. In every C and C++ source that git lists under
client/, platform/, server/, tests/support/, tests/windows/, bench/ and fuzz/,
with comments and string literals left out, it fails on:

  - the word errno outside platform/posix/calls/SystemCall.h (Outcome, KeptErrno,
    SetErrno read and set it there);
  - GetLastError or WSAGetLastError outside platform/windows/calls/SystemCall.h;
  - strerror, strerror_r or strerrordesc_np outside platform/posix/calls/ErrorText.cpp,
    the one source of error text;
  - a direct call (`::name(`) of a call the layer wraps, outside the files
    that wrap it;
  - SO_PEERCRED outside platform/linux/calls/LinuxCalls.*, which asks it once.

Prints each offending line as FILE:LINE: what, and exits 1 if there is one.
Run from anywhere inside the source tree; ctest runs it as CallLayer.
"""

import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
AREAS = ("client/", "platform/", "server/", "tests/support/", "tests/windows/", "bench/", "fuzz/")
SOURCES = (".c", ".cc", ".cpp", ".h")

# Where each rule allows what it forbids elsewhere.
ERRNO_HOME = {"platform/posix/calls/SystemCall.h"}
# Stands for a kernel without SO_PASSRIGHTS, preloaded into the programs: a
# C replacement of setsockopt/getsockopt must answer through errno itself.
ERRNO_STANDINS = {"tests/support/WithoutPassRights.c"}
LAST_ERROR_HOME = {"platform/windows/calls/SystemCall.h"}
ERROR_TEXT_HOME = {"platform/posix/calls/ErrorText.cpp"}
LAYER = {
    "platform/posix/calls/Calls.cpp",
    "platform/posix/calls/Calls.h",
    "platform/posix/calls/Transfer.cpp",
    "platform/posix/calls/UniqueFd.cpp",
    "platform/linux/calls/LinuxCalls.cpp",
    "platform/linux/calls/ChildList.cpp",
    # Preloaded into the programs it measures, it links nothing of ours (a
    # shared object cannot take the static layer) and must not allocate.
    "bench/AllocationCounter.cpp",
}
PEERCRED_HOME = {"platform/linux/calls/LinuxCalls.cpp", "platform/linux/calls/LinuxCalls.h"}

# The calls the layer wraps, to be reached through it alone.
WRAPPED = (
    "socket", "close", "bind", "listen", "connect", "accept4", "pipe2", "mremap",
    "epoll_create1", "epoll_ctl", "epoll_wait", "signalfd", "prctl", "posix_spawnp", "waitid",
)

RULES = [
    (re.compile(r"\berrno\b"), ERRNO_HOME | ERRNO_STANDINS, "errno read or set outside SystemCall.h"),
    (re.compile(r"\b(WSA)?GetLastError\b"), LAST_ERROR_HOME, "GetLastError outside platform/windows/calls/SystemCall.h"),
    (re.compile(r"\bstrerror(_r|desc_np)?\s*\("), ERROR_TEXT_HOME, "error text outside platform/posix/calls/ErrorText.cpp"),
    (re.compile(r"(?<![\w>.])::(%s)\s*\(" % "|".join(WRAPPED)), LAYER, "a wrapped call made directly"),
    (re.compile(r"\bSYS_pidfd_open\b"), LAYER, "a wrapped call made directly"),
    (re.compile(r"\bSO_PEERCRED\b"), PEERCRED_HOME, "SO_PEERCRED outside platform/linux/LinuxCalls"),
]

CODE_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank(match):
    # Keeps line numbers: a comment or literal becomes its own newlines.
    return "\n" * match.group(0).count("\n")


def listed_sources():
    try:
        names = subprocess.run(["git", "ls-files", "--", *AREAS], cwd=ROOT, check=True,
                               capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        # Not a git checkout (a source package): every file there is.
        names = [str(p.relative_to(ROOT)) for area in AREAS for p in (ROOT / area).rglob("*") if p.is_file()]
    return sorted(n for n in names if n.endswith(SOURCES))


def main():
    found = 0
    sources = listed_sources()
    if not sources:
        print("CheckCallLayer: no sources found under", ROOT)
        return 1
    for name in sources:
        code = CODE_NOISE.sub(blank, (ROOT / name).read_text(errors="replace"))
        for number, line in enumerate(code.split("\n"), 1):
            for pattern, allowed, what in RULES:
                if name not in allowed and pattern.search(line):
                    print(f"{name}:{number}: {what}: {line.strip()}")
                    found += 1
    print(f"CheckCallLayer: {len(sources)} sources, {found} offending lines")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
