#!/usr/bin/env bash
# Builds both programs, starts a demo server on \PIPE\DEMO that answers each
# command in capitals, and runs the client against it. The server is stopped
# when the client ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNEK_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
pipe='\PIPE\DEMO'

coproc server { exec "$build/server/tarnek-server" "$pipe" --exec tr a-z A-Z; }
trap 'kill "$server_PID" 2>/dev/null || true' EXIT
read -r ready <&"${server[0]}"
echo "$ready" >&2
echo "Type a command and Enter; \"quit\" ends." >&2
"$build/client/tarnek" "$pipe"
