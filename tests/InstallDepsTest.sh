#!/usr/bin/env bash
# scripts/install-deps.sh as a user meets it: nothing missing, something
# missing when not root, a group it does not know. A copy of it is given a
# package that no machine has, so that something is missing; the copy runs
# as another user when we are root, since root would install.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
passed=0
check() {  # NAME WANT_STATUS STATUS WANT_ERR ERR_FILE
  if [[ $3 -eq $2 ]] && cmp -s <(printf '%b' "$4") "$5"; then
    echo "ok: $1"; passed=$((passed + 1))
  else
    echo "FAIL: $1: exit $3, expected $2; standard error:"; cat "$5"; failures=$((failures + 1))
  fi
}

as_user=()
if ((EUID == 0)); then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# Everything the tests need is on this machine, or they would not run. The
# copies lie where the other user can read them.
cp "$root/scripts/install-deps.sh" "$work/as-is.sh"
"${as_user[@]}" bash "$work/as-is.sh" test >"$work/out" 2>"$work/err"
check "NothingMissingSaysNothing" 0 $? "" "$work/err"

sed 's/^group_demo=(/group_demo=(tarnek-no-such-package /' "$root/scripts/install-deps.sh" >"$work/install-deps.sh"
"${as_user[@]}" bash "$work/install-deps.sh" demo >"$work/out" 2>"$work/err"
check "MissingAsUserPrintsTheOneLineAndStops" 1 $? \
  "install-deps.sh: these Debian packages are missing; install them as root, then run this again:\nsudo apt-get install tarnek-no-such-package\n" \
  "$work/err"

# A group builds on the ones before it: ci takes in demo's packages.
"${as_user[@]}" bash "$work/install-deps.sh" ci >"$work/out" 2>"$work/err"
check "LaterGroupsTakeInTheDemo" 1 $? \
  "install-deps.sh: these Debian packages are missing; install them as root, then run this again:\nsudo apt-get install tarnek-no-such-package\n" \
  "$work/err"

# The benchmark builds the programs, so it takes in the demo's packages too.
"${as_user[@]}" bash "$work/install-deps.sh" bench >"$work/out" 2>"$work/err"
check "BenchTakesInTheDemo" 1 $? \
  "install-deps.sh: these Debian packages are missing; install them as root, then run this again:\nsudo apt-get install tarnek-no-such-package\n" \
  "$work/err"

bash "$root/scripts/install-deps.sh" everything >"$work/out" 2>"$work/err"
check "UnknownGroupIsRefused" 2 $? "install-deps.sh: unknown group 'everything' (demo, test, bench, ci, windows)\n" "$work/err"

echo "$passed passed, $failures failed"
((failures == 0))
