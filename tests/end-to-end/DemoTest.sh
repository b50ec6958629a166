#!/usr/bin/env bash
# Runs scripts/demo.sh as a user would, without a terminal: input fed to it,
# "quit", the end of input, Ctrl-C (SIGINT to its whole process group, as a
# terminal sends it), a name already taken, a name of one's own, a second
# demo of the same user, and two users at once.
#
#   tests/end-to-end/DemoTest.sh BUILD_DIR
#
# The demo's pipe names live in the abstract namespace, which is shared by
# the whole machine; when it can, the test runs in a network namespace of
# its own, so that a demo someone else runs meanwhile does not meet it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: DemoTest.sh BUILD_DIR}
export TARNEK_BUILD_DIR=$build

if [[ -z ${TARNEK_DEMO_TEST_ISOLATED:-} ]]; then
  export TARNEK_DEMO_TEST_ISOLATED=1
  if unshare --net true 2>/dev/null; then
    exec unshare --net "$0" "$@"
  elif unshare --map-root-user --net true 2>/dev/null; then
    exec unshare --map-root-user --net "$0" "$@"
  fi
  echo "note: no network namespace could be made; running in the shared one"
fi

demo=$root/scripts/demo.sh
client=$build/client/tarnek
server=$build/server/tarnek-server
pipe="\\PIPE\\DEMO-$(id -u)"
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passed=$((passed + 1)); }

# What the demo writes to standard error ends with these two lines; any
# line after them (an error from a trap, a shell's report of a killed job)
# breaks the promise that it stops without an error line.
expected_tail() {
  printf 'tarnek-server: listening on %s\nType a command and Enter; "quit" ends.\n' "$1"
}

# The demo's server must be gone once the demo has ended: nobody answers.
pipe_is_free() {
  local answer
  answer=$(printf 'x\r' | "$client" "$1")
  [[ $answer == *"Broken pipe"* ]]
}

check_session() {  # NAME STATUS WANT_STATUS OUT WANT_OUT ERR PIPE
  local name=$1 status=$2 want_status=$3 out=$4 want_out=$5 err=$6 name_pipe=$7
  if [[ $status -ne $want_status ]]; then
    fail "$name: exit status $status, expected $want_status"; cat "$err"; return
  fi
  if ! cmp -s "$out" <(printf '%b' "$want_out"); then
    fail "$name: standard output differs"; od -c "$out"; return
  fi
  if ! cmp -s <(tail -n 2 "$err") <(expected_tail "$name_pipe"); then
    fail "$name: standard error does not end with the server's line and the hint"; cat "$err"; return
  fi
  if ! pipe_is_free "$name_pipe"; then
    fail "$name: the demo server still answers on $name_pipe"; return
  fi
  pass "$name"
}

# quit, and the end of input: the session, then the server is stopped.
printf 'hello\r\nquit\r\n' | "$demo" >"$work/out" 2>"$work/err"
check_session "QuitStopsTheServer" $? 0 "$work/out" \
  'Enter command : HELLO\r\nEnter command : QUIT\r\n' "$work/err" "$pipe"

printf 'hello\r\n' | "$demo" >"$work/out" 2>"$work/err"
check_session "EndOfInputStopsTheServer" $? 0 "$work/out" \
  'Enter command : HELLO\r\nEnter command : ' "$work/err" "$pipe"

# Ctrl-C while the client waits for a line. With job control on, the demo
# runs in a process group of its own with SIGINT at its default (a shell
# without job control would start it with SIGINT ignored), and the
# interrupt goes to the whole group, as from a terminal. Its input is a
# FIFO that we hold open, so that the client waits; its output goes through
# a pipe, which gets the prompt at once (a file would keep it buffered).
mkfifo "$work/in" "$work/through"
cat <"$work/through" >"$work/out" &
reader=$!
set -m
"$demo" <"$work/in" >"$work/through" 2>"$work/err" &
leader=$!
set +m
exec {hold}>"$work/in"
printf 'one\r\n' >&"$hold"
for _ in $(seq 400); do
  [[ $(cat "$work/out") == *"ONE"*"Enter command : " ]] && break
  sleep 0.05
done
kill -INT -- "-$leader"
wait "$leader"
status=$?
exec {hold}>&-
wait "$reader"
check_session "InterruptStopsTheServer" "$status" 130 "$work/out" \
  'Enter command : ONE\r\nEnter command : ' "$work/err" "$pipe"

# A name that is already taken: the server says so, the demo says how to
# choose another and stops, and no prompt is shown.
taken_tail() {
  printf 'tarnek-server: unable to bind %s: address in use: served by process %s (tarnek-server) of user %s (%s)\n' \
    "$1" "$squatter" "$(id -u)" "$(id -un)"
  printf "demo.sh: %s is taken, perhaps by another demo; give this one a name of its own:\n" "$1"
  printf "  scripts/demo.sh '%s'\n" "$pipe-2"
}
"$server" "$pipe" >"$work/squatter.out" 2>&1 &
squatter=$!
for _ in $(seq 100); do [[ -s $work/squatter.out ]] && break; sleep 0.05; done
printf 'quit\r\n' | "$demo" >"$work/out" 2>"$work/err"
status=$?
kill "$squatter"; wait "$squatter" 2>/dev/null
if [[ $status -eq 1 && ! -s $work/out ]] && cmp -s <(tail -n 3 "$work/err") <(taken_tail "$pipe"); then
  pass "TakenNameStopsTheDemo"
else
  fail "TakenNameStopsTheDemo: exit $status"; cat "$work/out" "$work/err"
fi

# A server that cannot start for another reason is not called taken.
printf 'quit\r\n' | "$demo" '\\remote\PIPE\DEMO' >"$work/out" 2>"$work/err"
status=$?
if [[ $status -eq 1 && ! -s $work/out ]] && [[ $(tail -n 1 "$work/err") == "demo.sh: the demo server did not start" ]]; then
  pass "ServerThatCannotStartIsNotCalledTaken"
else
  fail "ServerThatCannotStartIsNotCalledTaken: exit $status"; cat "$work/out" "$work/err"
fi

# A name of its own: an abstract one, and the path of a socket file.
for own in '\PIPE\MY-DEMO' "$work/-demo.sock"; do
  printf 'mine\r\nquit\r\n' | "$demo" "$own" >"$work/out" 2>"$work/err"
  check_session "ChosenNameIsServed ($(basename "$own"))" $? 0 "$work/out" \
    'Enter command : MINE\r\nEnter command : QUIT\r\n' "$work/err" "$own"
done

# A second demo of the same user: the first keeps the usual name, the
# second takes the one the first message proposes.
exec {hold}> >("$demo" >"$work/first.out" 2>"$work/first.err")
first=$!
for _ in $(seq 200); do [[ -s $work/first.out ]] && break; sleep 0.05; done
printf 'x\r\n' | "$demo" >/dev/null 2>"$work/err"
proposed=$(tail -n 1 "$work/err" | sed -n "s/^  scripts\/demo.sh '\(.*\)'\$/\1/p")
printf 'second\r\nquit\r\n' | "$demo" "$proposed" >"$work/out" 2>"$work/err"
check_session "SecondDemoUnderTheProposedName" $? 0 "$work/out" \
  'Enter command : SECOND\r\nEnter command : QUIT\r\n' "$work/err" "$pipe-2"
printf 'first\r\nquit\r\n' >&"$hold"
exec {hold}>&-
wait "$first"
if cmp -s "$work/first.out" <(printf 'Enter command : FIRST\r\nEnter command : QUIT\r\n'); then
  pass "FirstDemoGoesOnBesideTheSecond"
else
  fail "FirstDemoGoesOnBesideTheSecond"; od -c "$work/first.out"; cat "$work/first.err"
fi

printf '' | "$demo" --bogus >"$work/out" 2>"$work/err"
status=$?
if [[ $status -eq 2 && ! -s $work/out ]] &&
   cmp -s "$work/err" <(printf "demo.sh: unknown option '--bogus'\nusage: scripts/demo.sh [PIPE_NAME]\n"); then
  pass "UnknownOptionIsRefused"
else
  fail "UnknownOptionIsRefused: exit $status"; cat "$work/out" "$work/err"
fi

# Two users at once, each with a pipe of their own: a demo of ours stays up
# while another user's runs from the same build.
other=65534
can_switch() {
  setpriv --reuid=$other --regid=$other --clear-groups \
    sh -c 'test -r "$1" && test -x "$2" && test -x "$3"' sh "$demo" "$client" "$server" 2>/dev/null
}
if [[ $EUID -ne 0 ]] || ! can_switch; then
  echo "skipped: TwoUsersAtOnce needs root and a build that user $other can read"
else
  exec {hold}> >("$demo" >"$work/ours.out" 2>"$work/ours.err")
  ours=$!
  for _ in $(seq 200); do [[ -s $work/ours.out ]] && break; sleep 0.05; done
  printf 'theirs\r\nquit\r\n' |
    setpriv --reuid=$other --regid=$other --clear-groups env HOME="$work" "$demo" >"$work/out" 2>"$work/err"
  status=$?
  printf 'ours\r\nquit\r\n' >&"$hold"
  exec {hold}>&-
  wait "$ours"
  if [[ $status -eq 0 ]] && cmp -s "$work/out" <(printf 'Enter command : THEIRS\r\nEnter command : QUIT\r\n') &&
     cmp -s "$work/ours.out" <(printf 'Enter command : OURS\r\nEnter command : QUIT\r\n') &&
     grep -q "listening on \\\\PIPE\\\\DEMO-$other\$" "$work/err"; then
    pass "TwoUsersAtOnce"
  else
    fail "TwoUsersAtOnce: exit $status"; cat "$work/out" "$work/err" "$work/ours.out" "$work/ours.err"
  fi
fi

echo "$passed passed, $failures failed"
((failures == 0))
