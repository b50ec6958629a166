#!/usr/bin/env bash
# Builds the two programs, starts a demo server that answers each command in
# capitals, and runs the client against it. The server stops with the
# client: after "quit", at the end of input, or at Ctrl-C.
#
# The pipe is \PIPE\DEMO-<uid>, one per user, so that several users can run
# the demo at once. The build goes to build/ (or $TARNEK_BUILD_DIR); a new
# build directory is configured without the tests, so that the demo needs
# no GoogleTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNEK_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh" demo

# Everything but the client's own dialogue goes to standard error, so that
# standard output is the session alone.
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" --preset demo -B "$build" >&2
fi
# The two programs, and their compressed manual pages, so that the build can
# be installed as it stands.
cmake --build "$build" --target tarnek tarnek-server tarnek_docs >&2

pipe="\\PIPE\\DEMO-$(id -u)"

# The server's standard output is read through a descriptor of our own: its
# one line says that it listens. Its standard error stays ours, so a name
# that is taken is reported in its own words.
exec {from_server}< <(exec "$build/server/tarnek-server" "$pipe" --exec tr a-z A-Z)
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT

if ! read -r ready <&"$from_server"; then
  echo "demo.sh: the demo server did not start" >&2
  exit 1
fi
echo "$ready" >&2
echo "Type a command and Enter; \"quit\" ends." >&2
"$build/client/tarnek" "$pipe"
