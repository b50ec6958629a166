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
  - a direct call (`::name(`) of any call of the layer's list (CallNames in
    platform/posix/calls/SystemCall.h, read from there) outside the files
    that wrap it, in the programs (client/, platform/, server/); in the
    tests' support code, the benchmark and the fuzzers, of the calls the
    layer had wrapped first (WRAPPED), which they reach through it too;
  - in the tests' support code, the benchmark and the fuzzers, a direct call
    of any other call of the list outside the lambda form of Call, but for
    those each file still makes so (STILL_DIRECT), which may only shrink;
  - in the programs, the lambda form of Call outside the layer (it is the
    layer's own, and the tests');
  - SO_PEERCRED outside platform/posix/calls/Calls.h, which asks it once;
  - in a file under a posix/ folder, an #include of anything under a linux/
    folder (ours or the system's): what every POSIX system has never needs
    what Linux alone has; server/LoopMechanisms.h and platform/CMakeLists.txt
    choose between the two.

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
PEERCRED_HOME = {"platform/posix/calls/Calls.h"}

# The programs: every call of the layer's list goes through its named wrapper.
PROGRAMS = ("client/", "platform/", "server/")

# Code that runs in a signal handler makes its calls directly: there an
# error has no one to go to, nothing may be retried behind the handler's
# back, and only the async-signal-safe calls themselves may run. These are
# the functions that run there (each a handler, or called by one), each
# with the calls it makes.
SIGNAL_HANDLERS = {
    "platform/posix/StopHandler.cpp": {"TakeDefaultAction": {"sigaction", "sigprocmask"}},
    "platform/posix/TerminalLineEnds.cpp": {"OnJobSignal": {"tcsetattr"}},
    "platform/posix/LineEditor.cpp": {"RestoreTerminal": {"tcsetattr"}, "OnEditorSignal": {"tcsetattr"}},
    # The stop handler's files cleanup: the reply directory and its socket.
    "platform/posix/ReplyDirectory.cpp": {"RemoveMade": {"unlink"}},
    "server/posix/SelfPipe.cpp": {"WriteSignalNumber": {"write"}},
}
# A function definition begins at the line's first column (namespaces are
# not indented): the name before its parameters.
FUNCTION = re.compile(r'^(?:[A-Za-z_][\w:<>,\s\*&\[\]"()]*?\s)?[\*&]?(~?[A-Za-z_]\w*)\s*\([^;]*$')


def functions_of(code):
    """The function each line of `code` stands in (None outside any)."""
    current = None
    for line in code.split("\n"):
        if line and not line[0].isspace() and not line.startswith(("#", "}", "namespace")):
            definition = FUNCTION.match(line)
            if definition:
                current = definition.group(1)
        yield current
# The operations that TransferWaiting (Transfer.h) makes again until they
# are done: the layer's own loop, given the call.
TRANSFER_OPERATIONS = {"platform/posix/StandardStreams.cpp": {"read", "write"}}
# Sites not yet through a named wrapper, a file and its calls: none now.
# Work that cannot convert a site at once names it here, so that the check
# still holds the rest of its file.
PENDING: dict[str, set[str]] = {}
LAMBDA_PENDING = set(PENDING)


def layer_names():
    text = (ROOT / "platform/posix/calls/SystemCall.h").read_text()
    start = text.index("CallNames[] = {")
    return [name for name in re.findall(r'"([a-z_0-9]+)"', text[start:text.index("};", start)])]


# The calls the layer wrapped first; the support code of the tests, the
# benchmark and the fuzzers reach these through it as well.
WRAPPED = (
    "socket", "close", "bind", "listen", "connect", "accept4", "pipe2", "mremap",
    "epoll_create1", "epoll_ctl", "epoll_wait", "signalfd", "prctl", "posix_spawnp", "waitid",
)

# The calls that the tests' support code, the benchmark and the fuzzers
# still make directly, outside the lambda form of Call: some so by design (a
# child's calls between fork and exec, the floor the benchmark measures the
# client against), the rest not yet through the layer. A call not listed
# for its file goes through the layer; one listed but no longer made is
# reported, so that the list only shrinks.
STILL_DIRECT = {
    "bench/FloorClient.cpp": {"read", "setsockopt", "send", "recv"},
    # A session's floor and the stream server it runs against: bare calls are
    # what they measure.
    "bench/SessionFloor.cpp": {"read", "send", "recv"},
    "bench/LineEchoServer.cpp": {"accept", "read"},
    "bench/RunMeasured.cpp": {"open", "dup2", "execve"},
    "tests/support/ChildProcess.cpp": {"unlink", "sigaction", "sigprocmask", "waitpid", "kill", "poll", "wait4"},
    "tests/support/FaultServer.cpp": {"recv", "send", "sigaction", "read", "kill", "waitpid"},
    "tests/support/TerminalClient.cpp": {"setrlimit", "fcntl", "kill", "waitpid", "poll"},
}

RULES = [
    (re.compile(r"\berrno\b"), ERRNO_HOME | ERRNO_STANDINS, "errno read or set outside SystemCall.h"),
    (re.compile(r"\b(WSA)?GetLastError\b"), LAST_ERROR_HOME, "GetLastError outside platform/windows/calls/SystemCall.h"),
    (re.compile(r"\bstrerror(_r|desc_np)?\s*\("), ERROR_TEXT_HOME, "error text outside platform/posix/calls/ErrorText.cpp"),
    (re.compile(r"(?<![\w>.])::(%s)\s*\(" % "|".join(WRAPPED)), LAYER, "a wrapped call made directly"),
    (re.compile(r"\bSYS_pidfd_open\b"), LAYER, "a wrapped call made directly"),
    (re.compile(r"\bSO_PEERCRED\b"), PEERCRED_HOME, "SO_PEERCRED outside platform/posix/calls/Calls.h"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def under_posix(name):
    return "posix" in pathlib.PurePosixPath(name).parts[:-1]


def includes_linux(line):
    included = INCLUDE.match(line)
    return bool(included) and "linux" in pathlib.PurePosixPath(included.group(1)).parts[:-1]

LAMBDA = re.compile(r"\bCall(Once)?\(\s*\"")
COMMENTS = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)

CODE_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank_in_place(match):
    # Keeps every offset: a comment becomes blanks, a literal its quotes
    # around blanks, line ends kept.
    text = match.group(0)
    inner = re.sub(r"[^\n]", " ", text)
    return text[0] + inner[1:-1] + text[-1] if text[0] in "\"'" else inner


# The lambda form's opening, in text blanked in place: Call("", [...] {.
LAMBDA_OPENING = re.compile(r'\bCall(Once)?\(\s*"\s*"\s*,\s*\[[^\]]*\]\s*(\([^)]*\)\s*)?(->\s*[\w:]+\s*)?\{')


def direct_outside_lambdas(text):
    """Each (line, name) of a direct call of the list outside the lambda form."""
    code = CODE_NOISE.sub(blank_in_place, text)
    bodies = []
    for opening in LAMBDA_OPENING.finditer(code):
        depth, end = 1, opening.end()
        while end < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[end], 0)
            end += 1
        bodies.append((opening.end(), end))
    for call in DIRECT.finditer(code):
        if not any(start <= call.start() < end for start, end in bodies):
            yield code.count("\n", 0, call.start()) + 1, call.group(1)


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
    global DIRECT
    DIRECT = re.compile(r"(?<![\w>.])::(%s)\s*\(" % "|".join(layer_names()))
    found = 0
    sources = listed_sources()
    if not sources:
        print("CheckCallLayer: no sources found under", ROOT)
        return 1
    for name in sources:
        text = (ROOT / name).read_text(errors="replace")
        if under_posix(name):
            for number, line in enumerate(text.split("\n"), 1):
                if includes_linux(line):
                    print(f"{name}:{number}: a posix/ file including a linux/ one: {line.strip()}")
                    found += 1
        code = CODE_NOISE.sub(blank, text)
        in_layer = name in LAYER or "calls" in pathlib.PurePosixPath(name).parts[:-1]
        if name.startswith(PROGRAMS) and not in_layer:
            allowed = TRANSFER_OPERATIONS.get(name, set()) | PENDING.get(name, set())
            handlers = SIGNAL_HANDLERS.get(name, {})
            for number, (line, function) in enumerate(zip(code.split("\n"), functions_of(code)), 1):
                for call in DIRECT.findall(line):
                    if call not in allowed and call not in handlers.get(function, set()):
                        print(f"{name}:{number}: {call} made directly, not through its wrapper: {line.strip()}")
                        found += 1
            if name not in LAMBDA_PENDING:
                for number, line in enumerate(COMMENTS.sub(blank, text).split("\n"), 1):
                    if LAMBDA.search(line):
                        print(f"{name}:{number}: the lambda form of Call outside the layer: {line.strip()}")
                        found += 1
        if not name.startswith(PROGRAMS) and not in_layer:
            lines = text.split("\n")
            made = set()
            for number, call in direct_outside_lambdas(text):
                made.add(call)
                if call not in WRAPPED and call not in STILL_DIRECT.get(name, set()):
                    print(f"{name}:{number}: {call} made directly, not through the layer: {lines[number - 1].strip()}")
                    found += 1
            for call in sorted(STILL_DIRECT.get(name, set()) - made):
                print(f"{name}: {call} is no longer made directly: take it off STILL_DIRECT")
                found += 1
        for number, line in enumerate(code.split("\n"), 1):
            for pattern, allowed, what in RULES:
                if name not in allowed and pattern.search(line):
                    print(f"{name}:{number}: {what}: {line.strip()}")
                    found += 1
    print(f"CheckCallLayer: {len(sources)} sources, {found} offending lines")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
