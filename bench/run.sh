#!/usr/bin/env bash
# The benchmark of tarnek and tarnek-server: builds a Release build, runs
# every measurement and prints one table, each goal next to its figure.
#
#   bench/run.sh           full sizes (a 20,000-command session; a few minutes)
#   bench/run.sh --quick   every measurement with tiny sizes (a smoke run)
#
# The build goes to build-bench/ under the repository, or $TARNEK_BENCH_BUILD;
# the files of the run (sessions, transcripts, raw figures, the report) to
# bench-run/ inside it. Exit status 0 when everything ran, whether or not each
# goal was met: the table is a report, not an assertion. Nonzero when a
# program failed to run or a sanity check failed (a transcript that is not
# the expected one, a reply that was not echoed, a count that could not be
# read).
#
# The machines are shared and noisy, so contenders are measured side by side
# in one run, against the same server, round after round, and compared by
# the median of their per-round ratios.
set -euo pipefail

mode=full
case "${1:-}" in
  "") ;;
  --quick) mode=quick ;;
  -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=${TARNEK_BENCH_BUILD:-$root/build-bench}
started=$(date +%s)

if [[ $mode == full ]]; then
  commands=20000          # 1: the session whose wall time is compared
  rounds=11               # 1: rounds of floor, tarnek, floor+options, python
  strace_commands=2000    # 2: the session whose system calls are counted
  startup_rounds=301      # 3: rounds of the one-command session
  heap_commands=20000     # 4: the session under valgrind and under ulimit -s 16
  load_clients=32         # 5: concurrent clients
  load_seconds=2          # 5: length of one load round
  load_rounds=7           # 5: rounds per server
else
  commands=200
  rounds=3
  strace_commands=100
  startup_rounds=11
  heap_commands=200
  load_clients=32
  load_seconds=0.25
  load_rounds=2
fi

# ---------------------------------------------------------------- tools
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v c++ >/dev/null 2>&1 || need+=(g++)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v strace >/dev/null 2>&1 || need+=(strace)
command -v valgrind >/dev/null 2>&1 || need+=(valgrind)
if ((${#need[@]})); then
  if [[ $(id -u) != 0 ]] || ! command -v apt-get >/dev/null 2>&1; then
    echo "bench/run.sh: missing ${need[*]}; install them first" >&2
    exit 1
  fi
  echo "installing: ${need[*]}" >&2
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >&2
fi

# ---------------------------------------------------------------- build
configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNEK_TESTS=OFF)
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null 2>&1; then
  configure+=(-G Ninja)
fi
"${configure[@]}" >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
if [[ ! -d $build/bench ]]; then
  echo "bench/run.sh: the build has no benchmark helpers; the top-level CMakeLists.txt needs add_subdirectory(bench)" >&2
  exit 1
fi
cmake --build "$build" --target tarnek tarnek-server EchoServer FloorClient RunMeasured LoadClient >"$build/bench-build.log" 2>&1 ||
  { cat "$build/bench-build.log" >&2; exit 1; }

tarnek=$build/client/tarnek
server=$build/server/tarnek-server
echo_server=$build/bench/EchoServer
floor=$build/bench/FloorClient
runner=$build/bench/RunMeasured
load=$build/bench/LoadClient
python=$(python3 -c 'import sys; print(sys.executable)')  # the interpreter itself, not a wrapper script

work=$build/bench-run
rm -rf "$work"
mkdir -p "$work"

# ---------------------------------------------------------------- servers
echo_name="\\PIPE\\TARNEK-BENCH-$$-ECHO"
server_name="\\PIPE\\TARNEK-BENCH-$$-SERVER"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

failures=()
fail() { failures+=("$1"); echo "bench/run.sh: $1" >&2; }

# start_server READY_TEXT LOG PROGRAM ARG...: starts it, waits (5 s at most)
# for its ready line.
start_server() {
  local ready=$1 log=$2 program=$3
  shift 2
  "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -qF "$ready" "$log" && return 0
    sleep 0.05
  done
  echo "bench/run.sh: $program did not become ready:" >&2
  cat "$log" >&2
  exit 1
}
lifetime=$([[ $mode == full ]] && echo 900 || echo 120)
start_server "EchoServer: listening on $echo_name" "$work/echo-server.log" "$echo_server" "$echo_name" "$lifetime"
start_server "tarnek-server: listening on $server_name" "$work/tarnek-server.log" "$server" "$server_name"

# ---------------------------------------------------------------- helpers
# Number formatting and arithmetic, in awk.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# field FILE LABEL N: field N of the runner's line for LABEL.
field() { awk -v l="$2" -v n="$3" '$1 == l { print $n }' "$1"; }
# strace_calls FILE NAME: calls of NAME in a strace -c summary (0 if absent).
strace_calls() {
  awk -v s="$2" '$NF == s && $1 ~ /^[0-9.]+$/ { c = $4 } END { print c + 0 }' "$1" 2>/dev/null || echo 0
}
mark() { awk "BEGIN { exit !($1) }" && echo met || echo "NOT MET"; }

# ---------------------------------------------------------------- 1. per-command cost
python3 "$bench/session.py" "$commands" "$work/session.txt" "$work/session.expected"
"$runner" --raw "$work/per-command.raw" "$rounds" \
  floor "$work/session.txt" - - "$floor" "$echo_name" ';' \
  tarnek "$work/session.txt" "$work/session.tarnek" "$work/session.expected" "$tarnek" "$echo_name" ';' \
  floor+options "$work/session.txt" - - "$floor" --socket-options "$echo_name" ';' \
  python "$work/session.txt" "$work/session.python" "$work/session.expected" "$python" "$bench/python_client.py" "$echo_name" ';' \
  >"$work/per-command.txt" && transcripts=ok || { transcripts=FAILED; fail "per-command runs failed (see above)"; }
pc=$work/per-command.txt
if [[ -s $pc ]]; then
  floor_us=$(field "$pc" floor 3); tarnek_us=$(field "$pc" tarnek 3); python_us=$(field "$pc" python 3)
  tarnek_ratio=$(field "$pc" tarnek 7); python_ratio=$(field "$pc" python 7)
  options_ratio=$(field "$pc" floor+options 7)
  floor_cpu=$(field "$pc" floor 8); tarnek_cpu=$(field "$pc" tarnek 8); options_cpu=$(field "$pc" floor+options 8)
else
  floor_us=0 tarnek_us=0 python_us=0 tarnek_ratio=0 python_ratio=0 options_ratio=0 floor_cpu=0 tarnek_cpu=0 options_cpu=0
fi

# ---------------------------------------------------------------- 2. system calls per command
python3 "$bench/session.py" "$strace_commands" "$work/strace-session.txt" "$work/strace-session.expected"
timeout 300 strace -f -c -o "$work/strace-tarnek.txt" "$tarnek" "$echo_name" \
  <"$work/strace-session.txt" >"$work/strace-session.tarnek" || fail "tarnek under strace failed"
cmp -s "$work/strace-session.tarnek" "$work/strace-session.expected" || fail "transcript under strace is not the expected one"
timeout 300 strace -f -c -o "$work/strace-floor.txt" "$floor" "$echo_name" \
  <"$work/strace-session.txt" || fail "FloorClient under strace failed"
st=$work/strace-tarnek.txt
sf=$work/strace-floor.txt
tarnek_calls=$(awk '$NF == "total" { print $4 }' "$st" 2>/dev/null || true)
floor_client_calls=$(awk '$NF == "total" { print $4 }' "$sf" 2>/dev/null || true)
[[ ${tarnek_calls:-0} -gt 0 && ${floor_client_calls:-0} -gt 0 ]] || fail "could not read the strace counts"
in_bytes=$(stat -c %s "$work/strace-session.txt")
out_bytes=$(stat -c %s "$work/strace-session.expected")
floor_reads=$(( (in_bytes + 127) / 128 ))
floor_writes=$(( (out_bytes + 127) / 128 ))
floor_per=$(calc '%.3f' "5 + ($floor_reads + $floor_writes) / $strace_commands")
tarnek_per=$(calc '%.3f' "${tarnek_calls:-0} / $strace_commands")
per_call() { calc '%.3f' "$(strace_calls "$st" "$1") / $strace_commands"; }
listed=0
for call in socket setsockopt connect sendto recvmsg close read write; do
  listed=$((listed + $(strace_calls "$st" "$call")))
done
other_per=$(calc '%.3f' "(${tarnek_calls:-0} - $listed) / $strace_commands")

# ---------------------------------------------------------------- 3. start-up and memory
printf 'quit\r\n' >"$work/quit.txt"
printf 'Enter command : quit\r\n' >"$work/quit.expected"
"$runner" --raw "$work/start-up.raw" "$startup_rounds" \
  floor "$work/quit.txt" - - "$floor" "$echo_name" ';' \
  tarnek "$work/quit.txt" "$work/quit.tarnek" "$work/quit.expected" "$tarnek" "$echo_name" ';' \
  >"$work/start-up.txt" || fail "start-up runs failed (see above)"
su=$work/start-up.txt
if [[ -s $su ]]; then
  fork_copy=$(awk '$2 == "fork_copy_rss_kb" { print $3 }' "$su")
  su_floor_us=$(field "$su" floor 3); su_tarnek_us=$(field "$su" tarnek 3); su_ratio=$(field "$su" tarnek 7)
  rss_floor=$(field "$su" floor 5); rss_tarnek=$(field "$su" tarnek 5)
  rss_ratio=$(calc '%.3f' "$rss_tarnek / $rss_floor")
  # A figure no larger than the runner's forked copy would be the copy's, not the program's.
  (( rss_floor > fork_copy && rss_tarnek > fork_copy )) || fail "peak memory figures do not rise above the runner's forked copy ($fork_copy KB)"
else
  fork_copy=0 su_floor_us=0 su_tarnek_us=0 su_ratio=0 rss_floor=0 rss_tarnek=0 rss_ratio=0
fi

# ---------------------------------------------------------------- 4. heap and stack
if [[ $heap_commands == "$commands" ]]; then
  heap_session=$work/session.txt heap_expected=$work/session.expected
else
  heap_session=$work/heap-session.txt heap_expected=$work/heap-session.expected
  python3 "$bench/session.py" "$heap_commands" "$heap_session" "$heap_expected"
fi
timeout 600 valgrind --log-file="$work/valgrind.txt" "$tarnek" "$echo_name" \
  <"$heap_session" >"$work/heap-session.tarnek" || fail "tarnek under valgrind failed"
cmp -s "$work/heap-session.tarnek" "$heap_expected" || fail "transcript under valgrind is not the expected one"
allocs=$(sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/valgrind.txt" | tr -d ,)
memcheck_errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$work/valgrind.txt" | tr -d ,)
[[ -n $allocs && -n $memcheck_errors ]] || { fail "could not read valgrind's heap summary"; allocs=-1; memcheck_errors=-1; }

stack_limit=$( (ulimit -s 16 && ulimit -s) 2>&1 ) || true
[[ $stack_limit == 16 ]] || fail "cannot set ulimit -s 16: $stack_limit"
stack_status=0
(ulimit -s 16 && exec timeout 300 "$tarnek" "$echo_name" <"$heap_session" >"$work/stack-session.tarnek") || stack_status=$?
if [[ $stack_status == 0 ]] && cmp -s "$work/stack-session.tarnek" "$heap_expected"; then
  stack_result=pass
else
  stack_result="fail (exit status $stack_status)"
fi
# The control: a program known to need more than 16 KB of stack must fail
# under the same limit, or the limit was not in force.
control_status=0
{ (ulimit -s 16 && exec "$python" -c pass); } 2>/dev/null || control_status=$?
[[ $control_status != 0 ]] || fail "python3 ran under ulimit -s 16: the stack limit does not seem to be in force"

# ---------------------------------------------------------------- 5. the server under load
: >"$work/load.txt"
for ((round = 0; round < load_rounds; round++)); do
  if ((round % 2 == 0)); then order=(echo server); else order=(server echo); fi
  for who in "${order[@]}"; do
    name=$([[ $who == echo ]] && echo "$echo_name" || echo "$server_name")
    if line=$("$load" "$name" "$load_clients" "$load_seconds"); then
      echo "$who $round $line" >>"$work/load.txt"
    else
      fail "load round $round against $who failed: $line"
    fi
  done
done
# Median over rounds of the server's rate divided by the echo server's rate
# in the same round; medians of the rates beside it.
load_summary=$(awk '
  { rate[$1, $2] = $10; rounds = ($2 + 1 > rounds) ? $2 + 1 : rounds }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    n = 0
    for (r = 0; r < rounds; r++) if (((("echo", r) in rate)) && ((("server", r) in rate))) {
      n++; ratio[n] = rate["server", r] / rate["echo", r]; e[n] = rate["echo", r]; s[n] = rate["server", r]
    }
    if (n == 0) print "0 0 0"; else printf "%.3f %.0f %.0f\n", median(ratio, n), median(s, n), median(e, n)
  }' "$work/load.txt")
read -r load_ratio server_rate echo_rate <<<"$load_summary"

# ---------------------------------------------------------------- the table
per_us() { calc '%.1f' "$1 / $2"; }
row() { printf '%-44s %-50s %-12s %s\n' "$@"; }
{
  echo "TARNEK benchmark, $mode mode: $(date -u '+%Y-%m-%d %H:%M UTC'); nproc $(nproc); Linux $(uname -r);"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); run took $(( $(date +%s) - started )) s"
  echo
  row "goal" "measured" "target" "mark"
  row "----" "--------" "------" "----"
  row "1 wall time of a $commands-command session," "$tarnek_ratio x floor (median of $rounds rounds)" "<= 1.10" "$(mark "$tarnek_ratio <= 1.10")"
  row "  tarnek / FloorClient" "tarnek $(per_us "$tarnek_us" "$commands") us/command, floor $(per_us "$floor_us" "$commands") us" "" ""
  row "  CPU time (user+system) per command" "tarnek $(per_us "$tarnek_cpu" "$commands") us, floor $(per_us "$floor_cpu" "$commands") us" "" "info"
  row "  FloorClient + tarnek's socket options" "$options_ratio x floor (CPU $(per_us "$options_cpu" "$commands") us/command)" "none" "info"
  row "  python_client.py / FloorClient" "$python_ratio x floor ($(per_us "$python_us" "$commands") us/command)" "none" "info"
  row "  tarnek's transcript" "exact in all $rounds runs (checked after each)" "exact" "$transcripts"
  row "2 system calls per command, tarnek" "$tarnek_per (strace -f -c, $strace_commands commands)" "floor $floor_per" "info"
  row "  socket connect sendto recvmsg close" "$(per_call socket) $(per_call connect) $(per_call sendto) $(per_call recvmsg) $(per_call close)" "1 1 1 1 1" ""
  row "  setsockopt (SO_SNDTIMEO)" "$(per_call setsockopt)" "0" ""
  row "  read (128-byte pieces of input)" "$(per_call read)" "$(calc '%.3f' "$floor_reads / $strace_commands")" ""
  row "  write (128-byte pieces of output)" "$(per_call write)" "$(calc '%.3f' "$floor_writes / $strace_commands")" ""
  row "  everything else (start-up, exit)" "$other_per" "0" ""
  row "  FloorClient, measured the same way" "$(calc '%.3f' "${floor_client_calls:-0} / $strace_commands") (writes no transcript)" "" "info"
  row "3 start-up, one-command session: wall" "$su_ratio x floor (median of $startup_rounds rounds)" "<= 1.20" "$(mark "$su_ratio <= 1.20")"
  row "  median wall time" "tarnek $su_tarnek_us us, floor $su_floor_us us" "" ""
  row "  peak resident memory (ru_maxrss)" "$rss_ratio x floor (tarnek $rss_tarnek KB, floor $rss_floor KB)" "<= 1.20" "$(mark "$rss_ratio <= 1.20")"
  row "4 heap allocations, whole process" "$allocs allocs ($heap_commands commands, valgrind)" "0" "$(mark "$allocs == 0")"
  row "  memcheck errors" "$memcheck_errors" "0" "$(mark "$memcheck_errors == 0")"
  row "  whole session under ulimit -s 16" "$stack_result ($heap_commands commands)" "pass" "$([[ $stack_result == pass ]] && echo met || echo "NOT MET")"
  row "5 exchanges/s, $load_clients clients," "$load_ratio x EchoServer (median of $load_rounds rounds)" ">= 0.80" "$(mark "$load_ratio >= 0.80")"
  row "  tarnek-server / EchoServer" "tarnek-server $server_rate/s, EchoServer $echo_rate/s" "" ""
  if ((${#failures[@]})); then
    echo
    echo "FAILED to run or to check:"
    printf '  %s\n' "${failures[@]}"
  fi
} | tee "$work/report.txt"

((${#failures[@]} == 0))
