#!/usr/bin/env bash
# The benchmark of tarnek and tarnek-server: builds a Release build, runs
# every measurement and prints one table, each goal next to its figure.
#
#   bench/run.sh           full sizes (a 20,000-command session; a few minutes)
#   bench/run.sh --quick   every measurement with tiny sizes (a smoke run)
#
# The build goes to build-bench/ under the repository, or $TARNEK_BENCH_BUILD;
# the files of the run (sessions, transcripts, raw figures, the report) to
# bench-run/ inside it. Exit status 0 when every figure was had, whether or
# not each goal was met: the table is a report, not an assertion. Nonzero
# when a program failed to run, a sanity check failed (a transcript that is
# not the expected one, a reply that was not echoed), or a figure could not
# be had: the table then says "no figure" where it would stand, never "met".
# A load round (or a round that counts system calls) with a failed exchange
# is run once more; the report names every such round under "Failed once,
# passed when run again".
#
# The machines are shared and noisy, so contenders are measured side by side
# in one run, against the same server, round after round, and compared by
# the median of their per-round ratios, printed with the lowest and the
# highest of them.
set -euo pipefail

mode=full
case "${1:-}" in
  "") ;;
  --quick) mode=quick ;;
  -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=${TARNEK_BENCH_BUILD:-$root/build-bench}
started=$(date +%s)

if [[ $mode == full ]]; then
  commands=20000          # 1: the short-command session whose wall time has the goal
  case_commands=10000     # 1: the sessions of the other cases
  rounds=11               # 1: rounds of every case
  strace_commands=2000    # 2: the session whose system calls are counted
  startup_rounds=301      # 3: rounds of the one-command session
  heap_commands=20000     # 4: the session under valgrind and under ulimit -s 16
  load_seconds=2          # 5: length of one load round
  load_rounds=7           # 5: rounds per server and number of clients
  count_seconds=1         # 5: length of the rounds that count calls and allocations
  held_connections=3000   # 6: stream connections held at once
  large_reply=$((8 << 20))  # 7: the large reply over a stream socket
else
  commands=200
  case_commands=100
  rounds=3
  strace_commands=100
  startup_rounds=11
  heap_commands=200
  load_seconds=0.25
  load_rounds=2
  count_seconds=0.25
  held_connections=300
  large_reply=$((1 << 20))
fi
load_counts=(1 8 32)      # 5: clients at once

# Section 6 holds that many connections open in one server and one client.
if (( $(ulimit -n) < held_connections + 256 )); then
  ulimit -n "$(( held_connections + 256 ))" 2>/dev/null || {
    held_connections=$(( $(ulimit -Hn) - 256 ))
    ulimit -n "$(ulimit -Hn)"
    echo "bench/run.sh: at most $(ulimit -Hn) descriptors: holding $held_connections connections" >&2
  }
fi

# ---------------------------------------------------------------- tools
"$root/scripts/install-deps.sh" bench >&2

# ---------------------------------------------------------------- build
# A user's build (the preset "release"), in a directory of its own.
cmake -S "$root" --preset release -B "$build" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
if [[ ! -d $build/bench ]]; then
  echo "bench/run.sh: the build has no benchmark helpers; the top-level CMakeLists.txt needs add_subdirectory(bench)" >&2
  exit 1
fi
cmake --build "$build" --target tarnek_bench >"$build/bench-build.log" 2>&1 ||
  { cat "$build/bench-build.log" >&2; exit 1; }

tarnek=$build/client/tarnek
server=$build/server/tarnek-server
echo_server=$build/bench/EchoServer
floor=$build/bench/FloorClient
runner=$build/bench/RunMeasured
load=$build/bench/LoadClient
hold=$build/bench/HoldConnections
counter=$build/bench/libAllocationCounter.so
reply_server=$build/bench/StreamReplyServer
socat=$(command -v socat)
python=$(python3 -c 'import sys; print(sys.executable)')  # the interpreter itself, not a wrapper script

work=$build/bench-run
rm -rf "$work"
mkdir -p "$work"

# ---------------------------------------------------------------- servers
stem="\\PIPE\\TARNEK-BENCH-$$"
echo_name="$stem-ECHO"
fill_name="$stem-FILL"
checks_name="$stem-CHECKS"
server_name="$stem-SERVER"
counted_name="$stem-COUNTED"
stream_name="$stem-STREAM"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

failures=()
retried=()  # what failed once and passed when run again
fail() { failures+=("$1"); echo "bench/run.sh: $1" >&2; }
# first_difference GOT EXPECTED: the first line where a transcript departs.
first_difference() {
  awk 'NR == FNR { got[FNR] = $0; n = FNR; next }
       got[FNR] != $0 { printf "line %d is \"%s\", not \"%s\"", FNR, got[FNR], $0; found = 1; exit }
       END { if (!found && n != FNR) printf "%d lines, not %d", n, FNR }' "$1" "$2" | tr -d '\r'
}

# start_server READY_TEXT LOG PROGRAM ARG...: starts it, waits (5 s at most)
# for its ready line. Its process id is then ${pids[-1]}.
start_server() {
  local ready=$1 log=$2
  shift 2
  "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -qF "$ready" "$log" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench/run.sh: $* did not become ready:" >&2
  cat "$log" >&2
  exit 1
}
lifetime=$([[ $mode == full ]] && echo 1800 || echo 300)
start_server "EchoServer: listening on $echo_name" "$work/echo-server.log" "$echo_server" "$echo_name" "$lifetime"
echo_pid=${pids[-1]}
start_server "EchoServer: listening on $fill_name" "$work/fill-server.log" "$echo_server" --fill 255 "$fill_name" "$lifetime"
start_server "EchoServer: listening on $checks_name" "$work/checks-server.log" "$echo_server" --checks "$checks_name" "$lifetime"
checks_pid=${pids[-1]}
start_server "tarnek-server: listening on $server_name" "$work/tarnek-server.log" "$server" "$server_name"
server_pid=${pids[-1]}
# The same server once more, counting its heap allocations as it runs.
start_server "tarnek-server: listening on $counted_name" "$work/counted-server.log" \
  env LD_PRELOAD="$counter" TARNEK_ALLOCATION_COUNT="$work/allocations" "$server" "$counted_name"
start_server "tarnek-server: listening on $stream_name" "$work/stream-server.log" "$server" --stream "$stream_name"
stream_pid=${pids[-1]}
large_socket=$work/large-reply.sock
start_server "StreamReplyServer: listening on $large_socket" "$work/large-reply-server.log" \
  "$reply_server" "$large_reply" "$large_socket" "$work/large-reply.expected" "$lifetime"

# ---------------------------------------------------------------- helpers
# Number formatting and arithmetic, in awk.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
is_number() { [[ ${1:-} =~ ^-?[0-9]+([.][0-9]+)?$ ]]; }
# need_figures WHAT VALUE...: records a failure unless every VALUE is a number.
need_figures() {
  local what=$1 value
  shift
  for value in "$@"; do
    is_number "$value" || { fail "no figure for $what"; return 1; }
  done
}
# mark VALUE CONDITION: "met" or "NOT MET" for a figure, where CONDITION is
# an awk expression of v; "no figure" (which fails the run) without one.
mark() {
  if ! is_number "${1:-}"; then
    echo "bench/run.sh: no figure to judge against '$2'" >&2
    echo "no figure"
  elif awk -v v="$1" "BEGIN { exit !($2) }"; then
    echo met
  else
    echo "NOT MET"
  fi
}
# shown VALUE: the value, or "no figure".
shown() { is_number "${1:-}" && echo "$1" || echo "no figure"; }
# field FILE LABEL N: field N of the runner's line for LABEL.
field() { awk -v l="$2" -v n="$3" '$1 == l { print $n }' "$1" 2>/dev/null || true; }
# strace_calls FILE NAME: calls of NAME in a strace -c summary (0 if absent).
strace_calls() {
  awk -v s="$2" '$NF == s && $1 ~ /^[0-9.]+$/ { c = $4 } END { print c + 0 }' "$1" 2>/dev/null || echo 0
}
strace_total() { awk '$NF == "total" { print $4 }' "$1" 2>/dev/null || true; }
per_us() { is_number "${1:-}" && calc '%.1f' "$1 / $2" || echo "no figure"; }
# spread FILE LABEL: "median (lowest-highest)" of the runner's ratios.
spread() {
  local median low high
  median=$(field "$1" "$2" 7); low=$(field "$1" "$2" 9); high=$(field "$1" "$2" 10)
  if is_number "$median" && is_number "$low" && is_number "$high"; then
    echo "$median ($low-$high)"
  else
    echo "no figure"
  fi
}
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat" 2>/dev/null || true; }

# ---------------------------------------------------------------- 1. per-command cost
# Each case: the floor and tarnek, side by side, round after round.
run_case() {  # run_case NAME SESSION EXPECTED TARNEK_OUTPUT PIPE_NAME [FLOOR_OPTION...]
  local name=$1 session=$2 expected=$3 output=$4 pipe=$5
  shift 5
  "$runner" --raw "$work/$name.raw" "$rounds" \
    floor "$session" - - "$floor" "$@" "$pipe" ';' \
    tarnek "$session" "$output" "$expected" "$tarnek" "$pipe" ';' \
    >"$work/$name.txt" || fail "the runs of case $name failed (see above)"
}
python3 "$bench/session.py" "$commands" "$work/session.txt" "$work/session.expected"
"$runner" --raw "$work/per-command.raw" "$rounds" \
  floor "$work/session.txt" - - "$floor" "$echo_name" ';' \
  tarnek "$work/session.txt" "$work/session.tarnek" "$work/session.expected" "$tarnek" "$echo_name" ';' \
  floor+options "$work/session.txt" - - "$floor" --socket-options "$echo_name" ';' \
  python "$work/session.txt" "$work/session.python" "$work/session.expected" "$python" "$bench/python_client.py" "$echo_name" ';' \
  >"$work/per-command.txt" && transcripts=ok || { transcripts=FAILED; fail "per-command runs failed (see above)"; }
pc=$work/per-command.txt

python3 "$bench/session.py" "$case_commands" "$work/short.txt" "$work/short.expected"
run_case pipe "$work/short.txt" "$work/short.expected" "|$work/pipe.tarnek" "$echo_name"
python3 "$bench/session.py" --long-commands "$case_commands" "$work/long.txt" "$work/long.expected"
run_case long-commands "$work/long.txt" "$work/long.expected" "$work/long.tarnek" "$echo_name"
python3 "$bench/session.py" --fill 255 "$case_commands" "$work/fill.txt" "$work/fill.expected"
run_case long-replies "$work/fill.txt" "$work/fill.expected" "$work/fill.tarnek" "$fill_name" --fill 255
[[ -s $work/pipe.txt && -s $work/long-commands.txt && -s $work/long-replies.txt ]] || transcripts=FAILED

# ---------------------------------------------------------------- 2. system calls per command
python3 "$bench/session.py" "$strace_commands" "$work/strace-session.txt" "$work/strace-session.expected"
timeout 300 strace -f -c -o "$work/strace-tarnek.txt" "$tarnek" "$echo_name" \
  <"$work/strace-session.txt" >"$work/strace-session.tarnek" || fail "tarnek under strace failed"
cmp -s "$work/strace-session.tarnek" "$work/strace-session.expected" || fail "transcript under strace is not the expected one"
# The same session with standard output a pipe.
{ timeout 300 strace -f -c -o "$work/strace-pipe.txt" "$tarnek" "$echo_name" <"$work/strace-session.txt" || echo failed >"$work/strace-pipe.failed"; } |
  cat >"$work/strace-pipe.tarnek"
[[ ! -e $work/strace-pipe.failed ]] || fail "tarnek under strace, output to a pipe, failed"
cmp -s "$work/strace-pipe.tarnek" "$work/strace-session.expected" || fail "transcript to a pipe under strace is not the expected one"
timeout 300 strace -f -c -o "$work/strace-floor.txt" "$floor" "$echo_name" \
  <"$work/strace-session.txt" || fail "FloorClient under strace failed"
st=$work/strace-tarnek.txt
sp=$work/strace-pipe.txt
sf=$work/strace-floor.txt
per_call() { calc '%.3f' "$(strace_calls "$1" "$2") / $strace_commands"; }
tarnek_calls=$(strace_total "$st")
floor_client_calls=$(strace_total "$sf")
need_figures "the system calls of tarnek and FloorClient" "$tarnek_calls" "$floor_client_calls" || true
# exchange_calls FILE RECEIVE: the calls of the exchanges, one close per
# socket (a program's other closes belong to its start-up).
exchange_calls() {
  local sockets closes
  sockets=$(strace_calls "$1" socket)
  closes=$(strace_calls "$1" close)
  echo $(( sockets + $(strace_calls "$1" connect) + $(strace_calls "$1" sendto) + $(strace_calls "$1" "$2") +
           (closes < sockets ? closes : sockets) ))
}
# The floor: the socket calls of one exchange, as FloorClient makes them.
floor_exchange=$(exchange_calls "$sf" recvfrom)
tarnek_exchange=$(exchange_calls "$st" recvmsg)
console=$(( $(strace_calls "$st" read) + $(strace_calls "$st" write) ))
ours=$(strace_calls "$st" setsockopt)
other=$(( ${tarnek_calls:-0} - tarnek_exchange - console - ours ))
in_bytes=$(stat -c %s "$work/strace-session.txt")
out_bytes=$(stat -c %s "$work/strace-session.expected")
required_reads=$(( (in_bytes + 127) / 128 ))
required_writes=$(( (out_bytes + 127) / 128 ))
# To a pipe, everything written is handed over at every prompt and line end:
# one write for the prompt, and the reply with its line end in 128-byte pieces.
required_pipe_writes=$(python3 - "$work/strace-session.expected" <<'EOF'
import sys
prompt = b"Enter command : "
lines = open(sys.argv[1], "rb").read().split(prompt)[1:]
print(sum(1 + (len(line) + 127) // 128 for line in lines))
EOF
)

# User-space instructions per command, counted by callgrind: exact where
# wall time is noisy. The one-command session's count (start-up and exit)
# is taken off, so what remains is the commands' own.
callgrind_total() { awk '/^totals:/ { print $2 }' "$1" 2>/dev/null || true; }
# client_instructions NAME PROGRAM ARG...: instructions per command.
client_instructions() {
  local name=$1 whole one
  shift
  timeout 600 valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-$name.out" "$@" \
    <"$work/strace-session.txt" >/dev/null 2>"$work/callgrind-$name.log" || return 0
  timeout 600 valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-$name-quit.out" "$@" \
    <"$work/quit.txt" >/dev/null 2>>"$work/callgrind-$name.log" || return 0
  whole=$(callgrind_total "$work/callgrind-$name.out"); one=$(callgrind_total "$work/callgrind-$name-quit.out")
  is_number "$whole" && is_number "$one" && calc '%.0f' "($whole - $one) / ($strace_commands - 1)"
}
printf 'quit\r\n' >"$work/quit.txt"
tarnek_instructions=$(client_instructions tarnek "$tarnek" "$echo_name")
floor_instructions=$(client_instructions floor "$floor" "$echo_name")

# ---------------------------------------------------------------- 3. start-up and memory
printf 'Enter command : quit\r\n' >"$work/quit.expected"
"$runner" --raw "$work/start-up.raw" "$startup_rounds" \
  floor "$work/quit.txt" - - "$floor" "$echo_name" ';' \
  tarnek "$work/quit.txt" "$work/quit.tarnek" "$work/quit.expected" "$tarnek" "$echo_name" ';' \
  >"$work/start-up.txt" || fail "start-up runs failed (see above)"
su=$work/start-up.txt
fork_copy=$(awk '$2 == "fork_copy_rss_kb" { print $3 }' "$su" 2>/dev/null || true)
rss_floor=$(field "$su" floor 5); rss_tarnek=$(field "$su" tarnek 5)
rss_ratio=
if need_figures "peak memory" "$fork_copy" "$rss_floor" "$rss_tarnek"; then
  rss_ratio=$(calc '%.3f' "$rss_tarnek / $rss_floor")
  # A figure no larger than the runner's forked copy would be the copy's, not the program's.
  (( rss_floor > fork_copy && rss_tarnek > fork_copy )) || fail "peak memory figures do not rise above the runner's forked copy ($fork_copy KB)"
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
cmp -s "$work/heap-session.tarnek" "$heap_expected" ||
  fail "transcript under valgrind is not the expected one: $(first_difference "$work/heap-session.tarnek" "$heap_expected")"
allocs=$(sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/valgrind.txt" | tr -d ,)
memcheck_errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$work/valgrind.txt" | tr -d ,)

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
# Rounds of LoadClient against EchoServer, tarnek-server and EchoServer
# --checks in turn, the first of them moving on by one each round; each
# server's CPU time (the scheduler's nanoseconds in /proc/PID/schedstat) is
# read around its round.
: >"$work/load.txt"
servers=(echo server checks)
for clients in "${load_counts[@]}"; do
  for ((round = 0; round < load_rounds; round++)); do
    order=("${servers[@]:round % 3}" "${servers[@]:0:round % 3}")
    for who in "${order[@]}"; do
      case $who in
        echo) name=$echo_name pid=$echo_pid ;;
        server) name=$server_name pid=$server_pid ;;
        checks) name=$checks_name pid=$checks_pid ;;
      esac
      # A round with a failed exchange is run once more, and named in the
      # report: the echo servers have been seen, rarely and only inside this
      # benchmark, to close a connection without a reply (cause not yet
      # known). A second failure fails the run.
      for attempt in first second; do
        before=$(cpu_ns "$pid")
        if line=$("$load" "$name" "$clients" "$load_seconds" 2>"$work/load-errors.txt"); then
          after=$(cpu_ns "$pid")
          echo "$who $clients $round $line cpu_ns $((after - before))" >>"$work/load.txt"
          break
        fi
        line="$line; $(cat "$work/load-errors.txt")"
        if [[ $attempt == first ]]; then
          retried+=("load round $round with $clients clients against $who, run again: $line")
          echo "bench/run.sh: load round $round with $clients clients against $who failed, running it again: $line" >&2
        else
          fail "load round $round with $clients clients against $who failed twice: $line"
        fi
      done
    done
  done
done
# load_summary CLIENTS [WHO]: the load rounds of WHO (default: server) beside
# the echo server's, summed up as bench/load_summary.py says.
load_summary() { python3 "$bench/load_summary.py" "$work/load.txt" "$1" "${2:-server}"; }

# System calls per exchange: a server of each kind started under the counter
# for one round: perf where the kernel lets it count (the server runs at full
# speed), otherwise strace (which slows the server down, so that more
# clients queue up per wakeup). Start-up and shutdown count too, a few dozen
# calls against thousands of exchanges.
if perf stat -x, -e raw_syscalls:sys_enter -o "$work/perf-check.txt" true >/dev/null 2>&1 &&
   grep -q '^[0-9]' "$work/perf-check.txt"; then
  counted_by=perf
else
  counted_by=strace
fi
# count_calls LABEL CLIENTS PROGRAM ARG... (the last is the pipe name):
# "calls exchanges" of one round.
count_calls() {
  local label=$1 clients=$2 name=${*: -1} out log tracer child line calls
  shift 2
  out=$work/calls-$label-$clients.txt
  log=$work/calls-$label-$clients.log
  if [[ $counted_by == perf ]]; then
    perf stat -x, -e raw_syscalls:sys_enter -o "$out" -- "$@" >"$log" 2>&1 &
  else
    strace -f -c -o "$out" "$@" >"$log" 2>&1 &
  fi
  tracer=$!
  for _ in $(seq 200); do
    grep -q "listening on" "$log" 2>/dev/null && break
    sleep 0.05
  done
  # As in the load rounds, a round with a failed exchange is run once more
  # (and named); the calls are then divided by the exchanges of both.
  local first=0
  if ! line=$("$load" "$name" "$clients" "$count_seconds" 2>"$work/calls-errors.txt"); then
    echo "calls of $label with $clients clients, run again: $line; $(cat "$work/calls-errors.txt")" \
      >"$work/calls-$label-$clients.retried"
    first=$(awk '$1 == "exchanges" { print $2 }' <<<"$line")
    line=$("$load" "$name" "$clients" "$count_seconds") || line=
    [[ -z $line ]] || line="exchanges $(($(awk '{ print $2 }' <<<"$line") + ${first:-0}))"
  fi
  child=$(cat "/proc/$tracer/task/$tracer/children" 2>/dev/null || true)
  [[ -z $child ]] || kill $child 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  [[ -n $line ]] || return 1
  if [[ $counted_by == perf ]]; then
    calls=$(awk -F, '/raw_syscalls:sys_enter/ { print $1 }' "$out")
  else
    calls=$(strace_total "$out")
  fi
  echo "${calls:-} $(awk '{ print $2 }' <<<"$line")"
}
declare -A calls_per
for clients in "${load_counts[@]}"; do
  for who in echo server; do
    name="$stem-CALLS-$who-$clients"
    if [[ $who == echo ]]; then program=("$echo_server" "$name"); else program=("$server" "$name"); fi
    if counted=$(count_calls "$who" "$clients" "${program[@]}") && read -r calls exchanges <<<"$counted" &&
       is_number "$calls" && is_number "$exchanges" && ((exchanges > 0)); then
      calls_per[$who,$clients]=$(calc '%.2f' "$calls / $exchanges")
    else
      fail "could not count the system calls of $who with $clients clients"
    fi
    if [[ -f $work/calls-$who-$clients.retried ]]; then
      retried+=("$(cat "$work/calls-$who-$clients.retried")")
    fi
  done
done

# Heap allocations per exchange in steady state: a round to reach it, then a
# counted round, with requests of 255 bytes (the longest a client sends).
declare -A allocations
allocation_count() { od -An -tu8 "$work/allocations" 2>/dev/null | tr -d ' ' || true; }
for clients in 1 32; do
  if "$load" "$counted_name" "$clients" "$count_seconds" 10000000 255 >/dev/null; then
    first=$(allocation_count)
    if line=$("$load" "$counted_name" "$clients" "$count_seconds" 10000000 255) && last=$(allocation_count) &&
       is_number "$first" && is_number "$last"; then
      allocations[$clients]="$((last - first)) $(awk '{ print $2 }' <<<"$line")"
    else
      fail "could not count the allocations with $clients clients"
    fi
  else
    fail "the allocation warm-up round with $clients clients failed"
  fi
done

# User-space instructions per exchange of each server, one client at a
# time, counted by callgrind: two runs of the server, and the difference
# between a short and a long series of exchanges, so that start-up and
# shutdown drop out.
server_instructions() {  # server_instructions LABEL PROGRAM ARG... (the last is the pipe name)
  local label=$1 name=${*: -1} short long run count ready
  shift
  short=$([[ $mode == full ]] && echo 1000 || echo 100)
  long=$((3 * short))
  for count in "$short" "$long"; do
    run=$work/callgrind-$label-$count
    valgrind --tool=callgrind --callgrind-out-file="$run.out" "$@" >"$run.log" 2>&1 &
    local pid=$!
    ready=no
    for _ in $(seq 200); do
      grep -q "listening on" "$run.log" 2>/dev/null && { ready=yes; break; }
      sleep 0.05
    done
    [[ $ready == yes ]] && "$load" "$name" 1 120 "$count" >/dev/null || ready=no
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ $ready == yes ]] || return 0
  done
  local first last
  first=$(callgrind_total "$work/callgrind-$label-$short.out"); last=$(callgrind_total "$work/callgrind-$label-$long.out")
  is_number "$first" && is_number "$last" && calc '%.0f' "($last - $first) / ($long - $short)"
}
server_instructions_per=$(server_instructions server "$server" "$stem-CALLGRIND-SERVER")
echo_instructions_per=$(server_instructions echo "$echo_server" "$stem-CALLGRIND-ECHO")

# ---------------------------------------------------------------- 6. memory of stream connections
declare -A held
for size in 65536 100; do
  if line=$("$hold" "$stream_name" "$stream_pid" "$held_connections" "$size"); then
    held[$size]=$line
  else
    fail "holding $held_connections stream connections of $size bytes failed"
  fi
done
# held_figure SIZE KEY: one figure of the line for SIZE.
held_figure() { awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"${held[$1]:-}"; }

# ---------------------------------------------------------------- 7. a large reply over a stream socket
# tarnek and socat take the same reply from the same server, round after
# round: socat reads until the server closes, as tarnek -m does. Both send
# their request and end their writing side (socat's input is empty).
# tarnek writes the reply as it arrives, so the memory goal is its default
# session's (section 3) plus 1 MiB, whatever the reply's size.
"$runner" --raw "$work/large-reply.raw" "$rounds" \
  socat - "$work/large-reply.socat" "$work/large-reply.expected" "$socat" -t 30 - "UNIX-CONNECT:$large_socket" ';' \
  tarnek - "$work/large-reply.tarnek" "$work/large-reply.expected" "$tarnek" --max-reply 16M --raw -c reply \
    "$large_socket" ';' \
  >"$work/large-reply.txt" && large_replies=ok || { large_replies=FAILED; fail "the large-reply runs failed (see above)"; }
lr=$work/large-reply.txt
large_reply_kb=$((large_reply / 1024))
large_rss=$(field "$lr" tarnek 6)

# ---------------------------------------------------------------- the table
row() { printf '%-46s %-54s %-12s %s\n' "$@"; }
{
  echo "TARNEK benchmark, $mode mode: $(date -u '+%Y-%m-%d %H:%M UTC'); nproc $(nproc); Linux $(uname -r);"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); run took $(( $(date +%s) - started )) s"
  echo
  row "goal" "measured" "target" "mark"
  row "----" "--------" "------" "----"
  row "1 wall time per command, tarnek / FloorClient" "median (lowest-highest) of $rounds rounds" "" ""
  goal_ratio=$(field "$pc" tarnek 7)
  row "  short commands, output to a file" "$(spread "$pc" tarnek) x floor" "<= 1.10" "$(mark "$goal_ratio" "v <= 1.10")"
  row "    per command ($commands commands)" "tarnek $(per_us "$(field "$pc" tarnek 3)" "$commands") us, floor $(per_us "$(field "$pc" floor 3)" "$commands") us" "" ""
  row "    CPU time (user+system) per command" "tarnek $(per_us "$(field "$pc" tarnek 8)" "$commands") us, floor $(per_us "$(field "$pc" floor 8)" "$commands") us" "" "info"
  for c in "pipe|short commands, output to a pipe" "long-commands|commands of 255 bytes, output to a file" \
           "long-replies|replies of 255 bytes, output to a file"; do
    name=${c%%|*} title=${c#*|}
    f=$work/$name.txt
    need_figures "case $title" "$(field "$f" tarnek 7)" || true
    row "  $title" "$(spread "$f" tarnek) x floor" "none" "info"
    row "    per command ($case_commands commands)" "tarnek $(per_us "$(field "$f" tarnek 3)" "$case_commands") us, floor $(per_us "$(field "$f" floor 3)" "$case_commands") us" "" ""
  done
  row "  FloorClient + tarnek's socket options" "$(spread "$pc" floor+options) x floor" "none" "info"
  row "  python_client.py / FloorClient" "$(spread "$pc" python) x floor" "none" "info"
  row "  tarnek's transcripts" "exact in every run of every case" "exact" "$transcripts"

  row "2 system calls per command (strace -f -c)" "tarnek $(calc '%.3f' "${tarnek_calls:-0} / $strace_commands"), floor $(calc '%.3f' "$floor_exchange / $strace_commands") ($strace_commands commands)" "" "info"
  row "  the exchange: socket connect send recv close" "$(calc '%.3f' "$tarnek_exchange / $strace_commands") = $(per_call "$st" socket) $(per_call "$st" connect) $(per_call "$st" sendto) $(per_call "$st" recvmsg) $(per_call "$st" close)" "floor $(calc '%.3f' "$floor_exchange / $strace_commands")" ""
  row "  console, 128-byte pieces (file): read write" "$(calc '%.3f' "$console / $strace_commands") = $(per_call "$st" read) $(per_call "$st" write)" "$(calc '%.3f' "($required_reads + $required_writes) / $strace_commands") needed" ""
  row "  console writes, output to a pipe" "$(per_call "$sp" write) (every prompt and line end)" "$(calc '%.3f' "$required_pipe_writes / $strace_commands") needed" ""
  row "  ours alone: setsockopt (2 options)" "$(calc '%.3f' "$ours / $strace_commands")" "0" ""
  row "  ours alone: start-up and exit" "$(calc '%.3f' "$other / $strace_commands")" "0" ""
  row "  FloorClient, every call" "$(calc '%.3f' "${floor_client_calls:-0} / $strace_commands") (reads its session at once, writes nothing)" "" "info"
  need_figures "client instructions (callgrind)" "$tarnek_instructions" "$floor_instructions" || true
  row "  user-space instructions per command" "tarnek $(shown "$tarnek_instructions"), floor $(shown "$floor_instructions") (callgrind)" "" "info"

  su_ratio=$(field "$su" tarnek 7)
  row "3 start-up, one-command session: wall" "$(spread "$su" tarnek) x floor ($startup_rounds rounds)" "<= 1.20" "$(mark "$su_ratio" "v <= 1.20")"
  row "  median wall time" "tarnek $(shown "$(field "$su" tarnek 3)") us, floor $(shown "$(field "$su" floor 3)") us" "" ""
  row "  peak resident memory (ru_maxrss)" "$(shown "$rss_ratio") x floor (tarnek $(shown "$rss_tarnek") KB, floor $(shown "$rss_floor") KB)" "<= 1.20" "$(mark "$rss_ratio" "v <= 1.20")"
  row "4 heap allocations, whole process" "$(shown "$allocs") allocs ($heap_commands commands, valgrind)" "0" "$(mark "$allocs" "v == 0")"
  row "  memcheck errors" "$(shown "$memcheck_errors")" "0" "$(mark "$memcheck_errors" "v == 0")"
  row "  whole session under ulimit -s 16" "$stack_result ($heap_commands commands)" "pass" "$([[ $stack_result == pass ]] && echo met || echo "NOT MET")"

  row "5 tarnek-server / EchoServer, exchanges/s" "median (lowest-highest) of $load_rounds rounds of ${load_seconds} s" "" ""
  for clients in "${load_counts[@]}"; do
    read -r ratio low high server_rate echo_rate server_cpu echo_cpu <<<"$(load_summary "$clients")" || true
    label=$([[ $clients == 1 ]] && echo "1 client" || echo "$clients clients")
    if is_number "${ratio:-}"; then
      row "  $label" "$ratio ($low-$high); $server_rate/s against $echo_rate/s" ">= 0.95" "$(mark "$ratio" "v >= 0.95")"
      row "    server CPU per exchange" "tarnek-server $server_cpu us, EchoServer $echo_cpu us ($(calc '%.2f' "$server_cpu / $echo_cpu")x)" "" "info"
    else
      row "  $label" "no figure" ">= 0.95" "$(mark "" "v >= 0.95")"
    fi
    row "    system calls per exchange ($counted_by)" "tarnek-server $(shown "${calls_per[server,$clients]:-}"), EchoServer $(shown "${calls_per[echo,$clients]:-}")" "" "info"
    read -r ratio low high checks_rate echo_rate checks_cpu echo_cpu <<<"$(load_summary "$clients" checks)" || true
    need_figures "EchoServer --checks with $clients clients" "${ratio:-}" || true
    row "    EchoServer --checks / EchoServer" "$(shown "${ratio:-}") (${low:-}-${high:-}); CPU $(shown "${checks_cpu:-}") us per exchange" "none" "info"
  done
  need_figures "server instructions (callgrind)" "$server_instructions_per" "$echo_instructions_per" || true
  row "  user-space instructions per exchange" "tarnek-server $(shown "$server_instructions_per"), EchoServer $(shown "$echo_instructions_per") (callgrind, 1 client)" "" "info"
  for clients in 1 32; do
    read -r count exchanges <<<"${allocations[$clients]:-}" || true
    label=$([[ $clients == 1 ]] && echo "1 client" || echo "$clients clients")
    row "  heap allocations per exchange, $label" "$(shown "${count:-}") in $(shown "${exchanges:-}") exchanges of 255 bytes" "0" "$(mark "${count:-}" "v == 0")"
  done

  row "6 tarnek-server --stream, memory (VmRSS)" "$held_connections connections held at once, then ended" "" ""
  for size in 65536 100; do
    before=$(held_figure "$size" before_kb); during=$(held_figure "$size" held_kb); after=$(held_figure "$size" after_kb)
    left=
    is_number "$before" && is_number "$after" && left=$((after - before))
    per=
    is_number "$before" && is_number "$during" && per=$(calc '%.1f' "($during - $before) / $held_connections")
    row "  requests of $size bytes" "$(shown "$before") KB -> $(shown "$during") KB held ($(shown "$per") KB each)" "" "info"
    row "    left once they have ended" "$(shown "$left") KB ($(shown "$after") KB)" "<= 1024 KB" "$(mark "$left" "v <= 1024")"
  done

  row "7 a reply of $large_reply_kb KB over a stream socket" "median (lowest-highest) of $rounds rounds" "" ""
  large_ratio=$(field "$lr" tarnek 7)
  row "  tarnek -m 16M --raw -c / socat, wall" "$(spread "$lr" tarnek) x socat" "<= 1.00" "$(mark "$large_ratio" "v <= 1.00")"
  row "    median wall time" "tarnek $(shown "$(field "$lr" tarnek 3)") us, socat $(shown "$(field "$lr" socat 3)") us" "" ""
  row "  peak resident memory, highest of the rounds" "tarnek $(shown "$large_rss") KB, socat $(shown "$(field "$lr" socat 6)") KB" "" "info"
  row "    the default session's (section 3)" "tarnek $(shown "$rss_tarnek") KB" "" "info"
  beyond=
  is_number "$large_rss" && is_number "$rss_tarnek" && beyond=$((large_rss - rss_tarnek))
  row "    beyond the default session's" "$(shown "$beyond") KB for the $large_reply_kb KB reply" "< 1024 KB" "$(mark "$beyond" "v < 1024")"
  row "  the replies written" "exact in every run of both" "exact" "$large_replies"
} >"$work/report.txt"
# A figure judged inside $(...) notes its absence in a subshell: the table
# itself is the record of every figure that was missing.
if grep -q "no figure" "$work/report.txt"; then
  failures+=("the table has rows with no figure")
fi
if ((${#retried[@]})); then
  {
    echo
    echo "Failed once, passed when run again:"
    printf '  %s\n' "${retried[@]}"
  } >>"$work/report.txt"
fi
if ((${#failures[@]})); then
  {
    echo
    echo "FAILED to run, to check or to measure:"
    printf '  %s\n' "${failures[@]}"
  } >>"$work/report.txt"
fi
cat "$work/report.txt"
((${#failures[@]} == 0))
