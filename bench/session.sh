#!/usr/bin/env bash
# The session benchmark: 10,000 commands over one connection, `tarnek -s`
# fed by a file, beside the floor (bench/SessionFloor.cpp: one send and one
# receive per command, in C) and beside the same dialogue in a Python loop
# (bench/session_client.py), over a packet socket (tarnek-server's echo)
# and over a stream (bench/LineEchoServer.cpp, with --reply-end lf). Prints
# each contender's median time and the median of its per-round ratios to
# the floor; the goal is at most 1.10x. A report, never a test.
#
#   bench/session.sh [BUILD_DIR] [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TARNEK_BENCH_BUILD:-$root/build}}
commands=10000 rounds=11
[[ ${2:-} == --quick ]] && commands=200 rounds=3
cmake --build "$build" --target tarnek tarnek-server SessionFloor LineEchoServer >/dev/null

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
python3 "$root/bench/session.py" "$commands" "$work/session" "$work/expected"
packet="@tarnek-session-bench-$$"
stream=$work/lines.sock
"$build/server/tarnek-server" "$packet" >"$work/server.out" &
"$build/bench/LineEchoServer" "$stream" >"$work/lines.out" &
for i in $(seq 100); do
  [[ -s $work/server.out && -s $work/lines.out ]] && break
  sleep 0.05
done

# The session's transcript is checked once against the echo's.
"$build/client/tarnek" -s "$packet" <"$work/session" >"$work/transcript"
cmp -s "$work/transcript" "$work/expected" || { echo "session.sh: the session's transcript differs" >&2; exit 1; }

seconds() {  # COMMAND... < session: wall seconds of one run
  local start end
  start=$(date +%s%N)
  "$@" <"$work/session" >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))"
}

declare -A contenders=(
  [packet:tarnek]="$build/client/tarnek -s $packet"
  [packet:floor]="$build/bench/SessionFloor $packet"
  [packet:python]="python3 $root/bench/session_client.py --packet $packet"
  [stream:tarnek]="$build/client/tarnek -s -e lf --reply-end lf $stream"
  [stream:floor]="$build/bench/SessionFloor --stream $stream"
  [stream:python]="python3 $root/bench/session_client.py --stream $stream"
)
for key in "${!contenders[@]}"; do : >"$work/$key"; done
for ((round = 0; round < rounds; ++round)); do
  for key in "${!contenders[@]}"; do
    # shellcheck disable=SC2086
    seconds ${contenders[$key]} >>"$work/$key"
  done
done

python3 - "$work" "$commands" <<'PY'
import statistics, sys
work, commands = sys.argv[1], int(sys.argv[2])
def times(key):
    return [int(x) for x in open(f"{work}/{key}").read().split()]
print(f"{commands} commands over one connection, {len(times('packet:floor'))} rounds (median; ratio to the floor: median [lowest, highest])")
for transport in ("packet", "stream"):
    floor = times(f"{transport}:floor")
    for who in ("floor", "tarnek", "python"):
        mine = times(f"{transport}:{who}")
        ratios = sorted(m / f for m, f in zip(mine, floor))
        line = f"  {transport:6} {who:7} {statistics.median(mine) / 1000:8.1f} ms"
        if who != "floor":
            line += f"   {statistics.median(ratios):5.2f}x [{ratios[0]:.2f}, {ratios[-1]:.2f}]"
            if who == "tarnek":
                line += "   goal at most 1.10x: " + ("met" if statistics.median(ratios) <= 1.10 else "not met")
        print(line)
PY
