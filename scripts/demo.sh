#!/usr/bin/env bash
# Builds the two programs, starts a demo server that answers each command in
# capitals, and runs the client against it. The server stops with the
# client: after "quit", at the end of input, or at Ctrl-C.
#
#   scripts/demo.sh [PIPE_NAME]
#
# The pipe is PIPE_NAME, or \PIPE\DEMO-<uid>, one per user, so that several
# users can run the demo at once; a second demo of the same user needs a
# name of its own. The build goes to build/ (or $TARNEK_BUILD_DIR); a new
# build directory is configured without the tests, so that the demo needs
# no GoogleTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNEK_BUILD_DIR:-$root/build}

usage() {
  echo "usage: scripts/demo.sh [PIPE_NAME]"
}
case ${1-} in
  -h|--help) usage; exit 0 ;;
  -?*) echo "demo.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if (($# > 1)); then
  echo "demo.sh: one pipe name at the most" >&2; usage >&2; exit 2
fi
pipe=${1:-"\\PIPE\\DEMO-$(id -u)"}

"$root/scripts/install-deps.sh" demo

# Everything but the client's own dialogue goes to standard error, so that
# standard output is the session alone.
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" --preset demo -B "$build" >&2
fi
# The two programs, and their compressed manual pages, so that the build can
# be installed as it stands.
cmake --build "$build" --target tarnek tarnek-server tarnek_docs >&2

work=$(mktemp -d)
# The server's standard error reaches ours as it is written, and is kept,
# so that a name that is taken can be told from other failures.
exec {server_errors}> >(exec tee "$work/server-errors" >&2)
tee_pid=$!

# The server's standard output is read through a descriptor of our own: its
# one line says that it listens.
exec {from_server}< <(exec "$build/server/tarnek-server" -- "$pipe" --exec tr a-z A-Z 2>&"$server_errors")
server_pid=$!
stopped=
stop_server() {
  [[ -z $stopped ]] || return 0
  stopped=1
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  # The server's last words are out before we go on.
  exec {server_errors}>&-
  wait "$tee_pid" 2>/dev/null || true
}
trap 'stop_server; rm -rf "$work"' EXIT

if ! read -r ready <&"$from_server"; then
  stop_server
  if grep -q ': address in use\(: served by .*\)\?$' "$work/server-errors"; then
    echo "demo.sh: $pipe is taken, perhaps by another demo; give this one a name of its own:" >&2
    echo "  scripts/demo.sh '\\PIPE\\DEMO-$(id -u)-2'" >&2
  else
    echo "demo.sh: the demo server did not start" >&2
  fi
  exit 1
fi
echo "$ready" >&2
echo "Type a command and Enter; \"quit\" ends." >&2
"$build/client/tarnek" -- "$pipe"
