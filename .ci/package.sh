#!/usr/bin/env bash
# Builds the Debian package and checks it as a maintainer and a user would:
# its name and fields, its exact contents, lintian's verdict, and a session
# of the programs unpacked from it (a root of their own, nothing installed),
# then the example units: their syntax, and the two together under
# systemd-socket-activate, as systemd would start them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# First, while the network is ours: what building and judging it needs.
[[ -n ${TARNEK_PACKAGE_ISOLATED:-} ]] || "$root/scripts/install-deps.sh" ci

# Pipe names are abstract, shared by the whole machine: a network namespace
# of our own keeps ours apart when we can have one.
if [[ -z ${TARNEK_PACKAGE_ISOLATED:-} ]]; then
  export TARNEK_PACKAGE_ISOLATED=1
  if unshare --net true 2>/dev/null; then
    exec unshare --net bash "${BASH_SOURCE[0]}" "$@"
  fi
fi

say() { printf '\n=== %s\n' "$*"; }
failures=()
fail() { echo "FAIL: $*"; failures+=("$1"); }
pass() { echo "ok: $*"; }

say "building the package"
# The Maintainer field is the builder's to set.
maintainer="TARNEK CI <ci@tarnek.example.org>"
deb=$(TARNEK_PACKAGE_MAINTAINER=$maintainer "$root/scripts/package.sh" | tail -n 1)
echo "$deb"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

say "name and fields"
version=$(sed -n 's/^project(tarnek VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
changelog_version=$(sed -n '1s/^tarnek (\([^)]*\)).*/\1/p' "$root/dist/debian/changelog")
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Maintainer Section
if [[ $(basename "$deb") == "tarnek_${version}_${arch}.deb" ]]; then pass "file name"; else fail name "file name $(basename "$deb")"; fi
if [[ $(dpkg-deb -f "$deb" Version) == "$version" && $changelog_version == "$version" ]]; then
  pass "version $version in the project, the package and the changelog"
else
  fail version "project $version, package $(dpkg-deb -f "$deb" Version), changelog $changelog_version"
fi
# Computed from the binaries: the C library at least, and nothing written by hand.
if [[ $(dpkg-deb -f "$deb" Depends) == *"libc6 (>="* ]]; then pass "dependencies computed"; else fail depends "Depends has no libc6"; fi
# The completion is loaded by bash-completion.
if [[ $(dpkg-deb -f "$deb" Recommends) == *bash-completion* ]]; then pass "recommends bash-completion"; else fail recommends "Recommends has no bash-completion"; fi
if [[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" ]]; then
  pass "Maintainer from TARNEK_PACKAGE_MAINTAINER"
else
  fail maintainer "Maintainer is '$(dpkg-deb -f "$deb" Maintainer)', not '$maintainer'"
fi

# The package is built as a user builds: warnings are not errors there
# (-Werror=format-security is Debian's own flag), and without the tests
# GoogleTest is not even looked for.
build_dir=$(dirname "$deb")
if grep -Eq -- '-Werror( |")' "$build_dir/compile_commands.json"; then
  fail werror "a user's build treats warnings as errors"
else
  pass "warnings are not errors in a user's build"
fi
if grep -q 'GTest' "$build_dir/CMakeCache.txt"; then fail gtest "GoogleTest looked for without the tests"; else pass "no GoogleTest without the tests"; fi

say "contents"
dpkg-deb -c "$deb"
expected=(
  ./usr/bin/tarnek
  ./usr/bin/tarnek-server
  ./usr/share/bash-completion/completions/tarnek
  ./usr/share/bash-completion/completions/tarnek-server
  ./usr/share/doc/tarnek/changelog.gz
  ./usr/share/doc/tarnek/copyright
  ./usr/share/doc/tarnek/examples/tarnek-upper.service
  ./usr/share/doc/tarnek/examples/tarnek-upper.socket
  ./usr/share/man/man1/tarnek-server.1.gz
  ./usr/share/man/man1/tarnek.1.gz
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [[ $actual == "$(printf '%s\n' "${expected[@]}" | sort)" ]]; then
  pass "exactly the expected files"
else
  fail contents "files differ from the expected list:"
  diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$actual") || true
fi
if dpkg-deb -c "$deb" | awk '{print $2}' | grep -qv '^root/root$'; then fail owner "a file not owned by root"; else pass "owned by root"; fi

say "lintian"
# Errors and warnings fail the check; pedantic and informational notes are shown.
if lintian --fail-on error,warning --display-info --pedantic "$deb"; then
  pass "lintian: no error, no warning"
else
  fail lintian "lintian reported errors or warnings"
fi

say "a session from the unpacked programs"
unpacked=$work/root
dpkg-deb -x "$deb" "$unpacked"
bin=$unpacked/usr/bin
# bash-completion finds each program's completion by the program's name.
for program in tarnek tarnek-server; do
  if XDG_DATA_DIRS=$unpacked/usr/share bash -c 'source /usr/share/bash-completion/bash_completion
       __load_completion "$1" && complete -p "$1"' bash "$program" >/dev/null 2>&1; then
    pass "bash-completion loads the completion of $program"
  else
    fail completion "bash-completion does not load a completion for $program"
  fi
done
for page in tarnek tarnek-server; do
  if MANWIDTH=80 man -l "$unpacked/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null | grep -q .; then
    fail man "man $page reports problems"
  elif ! MANWIDTH=80 man -l "$unpacked/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q '^NAME'; then
    fail man "man $page shows no NAME section"
  else
    pass "man page $page renders"
  fi
done

# wait_for FILE TEXT: until the server's output holds TEXT (5 s at most).
wait_for() {
  for _ in $(seq 100); do
    grep -qF -- "$2" "$1" && return 0
    sleep 0.05
  done
  return 1
}

# session LABEL PIPE REPLY: "hello" and "quit" to PIPE through the unpacked
# client; REPLY is what the server makes of "hello" (and so of "quit").
session() {
  local status=0 quit=quit
  [[ $3 == HELLO ]] && quit=QUIT
  printf 'hello\r\nquit\r\n' | "$bin/tarnek" "$2" >"$work/session" || status=$?
  if [[ $status -eq 0 ]] && cmp -s "$work/session" <(printf 'Enter command : %s\r\nEnter command : %s\r\n' "$3" "$quit"); then
    pass "$1"
  else
    fail session "$1: exit $status, transcript:"; od -c "$work/session"
  fi
}

"$bin/tarnek-server" '\PIPE\PACKAGE-ECHO' >"$work/echo.out" 2>&1 &
wait_for "$work/echo.out" "listening on" || fail session "the unpacked server did not start: $(cat "$work/echo.out")"
session "session on \\PIPE\\PACKAGE-ECHO" '\pipe\package-echo' hello

"$bin/tarnek-server" --stream "$work/upper.sock" --exec tr a-z A-Z >"$work/upper.out" 2>&1 &
wait_for "$work/upper.out" "listening on" || fail session "the unpacked server did not start: $(cat "$work/upper.out")"
session "session on a stream socket file with --exec" "$work/upper.sock" HELLO

say "the example units"
examples=$unpacked/usr/share/doc/tarnek/examples
units=$work/units
mkdir "$units"
# systemd-analyze wants ExecStart= to exist and the man pages named in
# Documentation= to be found.
sed "s|/usr/bin/tarnek-server|$bin/tarnek-server|" "$examples/tarnek-upper.service" >"$units/tarnek-upper.service"
cp "$examples/tarnek-upper.socket" "$units/"
if MANPATH=$unpacked/usr/share/man systemd-analyze verify "$units/tarnek-upper.socket" "$units/tarnek-upper.service"; then
  pass "systemd-analyze verify"
else
  fail units "systemd-analyze verify"
fi

# The two units together: the address of the socket unit and the command of
# the service, each read from its file, run by systemd-socket-activate. It
# takes the address as systemd does; ExecStart= is unescaped as systemd
# does for these arguments (a doubled backslash is one).
if readelf -d "$bin/tarnek-server" | grep -q 'libsystemd'; then
  address=$(sed -n 's/^ListenSequentialPacket=//p' "$examples/tarnek-upper.socket")
  read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$examples/tarnek-upper.service" | sed 's/\\\\/\\/g')"
  command[0]=$bin/${command[0]##*/}
  systemd-socket-activate --seqpacket --listen="$address" "${command[@]}" >"$work/activate.out" 2>&1 &
  wait_for "$work/activate.out" "Listening on" || fail activation "$(cat "$work/activate.out")"
  session "the example units, started as systemd would, answer on \\PIPE\\UPPER" '\PIPE\UPPER' HELLO
else
  echo "skipped: this tarnek-server is built without socket activation (it does not link libsystemd)"
fi

if ((${#failures[@]})); then
  say "package checks failed: ${failures[*]}"
  exit 1
fi
say "package checks passed: $(basename "$deb")"
