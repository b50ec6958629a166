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

python3 - "$work" "$commands" "$rounds" \
  "packet:tarnek=$build/client/tarnek -s $packet" \
  "packet:floor=$build/bench/SessionFloor $packet" \
  "packet:python=python3 $root/bench/session_client.py --packet $packet" \
  "stream:tarnek=$build/client/tarnek -s -e lf --reply-end lf $stream" \
  "stream:floor=$build/bench/SessionFloor --stream $stream" \
  "stream:python=python3 $root/bench/session_client.py --stream $stream" <<'PY'
# Each round runs every contender once, in turn, against the same servers;
# a contender's figures are its wall time and its own CPU time (user and
# system, from wait4), each compared with the floor's of the same round.
import os, statistics, subprocess, sys, time
work, commands, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
contenders = dict(item.split("=", 1) for item in sys.argv[4:])
wall = {key: [] for key in contenders}
cpu = {key: [] for key in contenders}
for _ in range(rounds):
    for key, command in contenders.items():
        with open(f"{work}/session", "rb") as session, open(os.devnull, "wb") as sink:
            started = time.perf_counter()
            child = subprocess.Popen(command.split(), stdin=session, stdout=sink)
            _, status, usage = os.wait4(child.pid, 0)
            wall[key].append(time.perf_counter() - started)
            cpu[key].append(usage.ru_utime + usage.ru_stime)
            if status != 0:
                sys.exit(f"session.sh: {key} failed ({status})")
def ratio(figures, key, floor):
    ratios = sorted(a / b for a, b in zip(figures[key], figures[floor]) if b > 0)
    return statistics.median(ratios), ratios[0], ratios[-1]
print(f"{commands} commands over one connection, {rounds} rounds; medians, and the median per-round ratio "
      "to the floor [lowest, highest]")
for transport in ("packet", "stream"):
    floor = f"{transport}:floor"
    for who in ("floor", "tarnek", "python"):
        key = f"{transport}:{who}"
        line = (f"  {transport:6} {who:7} wall {statistics.median(wall[key]) * 1000:8.1f} ms"
                f"  cpu {statistics.median(cpu[key]) * 1000:7.1f} ms")
        if who != "floor":
            w, c = ratio(wall, key, floor), ratio(cpu, key, floor)
            line += f"   wall {w[0]:5.2f}x [{w[1]:.2f}, {w[2]:.2f}]  cpu {c[0]:5.2f}x [{c[1]:.2f}, {c[2]:.2f}]"
            if who == "tarnek":
                line += "   goal (wall) at most 1.10x: " + ("met" if w[0] <= 1.10 else "not met")
        print(line)
PY
