#!/usr/bin/env bash
# scripts/install-deps.sh as a user meets it: nothing missing, something
# missing when not root, a group it does not know. A copy of it is given a
# package that no machine has, so that something is missing; the copy runs
# as another user when we are root, since root would install. Which group
# takes in which is shown on a machine of our making (a dpkg-query that
# knows the packages we say), since this one may have only what the tests'
# own group installed, or more.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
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

# A group builds on the ones before it: ci takes in test's, bench's and
# demo's packages, bench the demo's (it builds the programs), windows stands
# alone. The machine lacks one package of each.
mkdir "$work/bin"
printf '%s\n' cmake googletest lintian wine >"$work/absent"
cat >"$work/bin/dpkg-query" <<'END'
#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE, on a machine that has every package but
# the ones listed in $TARNEK_ABSENT.
for package; do :; done
grep -qxF -- "$package" "$TARNEK_ABSENT" && exit 1
printf 'install ok installed'
END
chmod 755 "$work/bin/dpkg-query"
for case in "demo:cmake" "test:cmake googletest" "bench:cmake" "ci:cmake googletest lintian" \
            "windows:wine cmake" "demo windows:cmake wine"; do
  groups=${case%%:*}
  # shellcheck disable=SC2086  # the groups are words
  "${as_user[@]}" env PATH="$work/bin:$PATH" TARNEK_ABSENT="$work/absent" \
    bash "$work/as-is.sh" $groups >"$work/out" 2>"$work/err"
  check "GroupTakesInWhatItBuildsOn ($groups)" 1 $? \
    "install-deps.sh: these Debian packages are missing; install them as root, then run this again:\nsudo apt-get install ${case#*:}\n" \
    "$work/err"
done

# As root it installs, and whatever apt says goes to standard error: a
# caller's standard output (the demo's session) holds nothing of it. apt-get
# here is a stand-in that talks on standard output, as the real one does.
if ((EUID == 0)); then
  cat >"$work/bin/apt-get" <<'END'
#!/bin/sh
echo "apt-get $*"
END
  chmod 755 "$work/bin/apt-get"
  env PATH="$work/bin:$PATH" TARNEK_ABSENT="$work/absent" bash "$work/as-is.sh" demo >"$work/out" 2>"$work/err"
  status=$?
  if [[ $status -eq 0 && ! -s $work/out ]] && grep -q "^apt-get .*install .*cmake" "$work/err"; then
    echo "ok: InstallingKeepsStandardOutputClean"; passed=$((passed + 1))
  else
    echo "FAIL: InstallingKeepsStandardOutputClean: exit $status; standard output:"; cat "$work/out"
    failures=$((failures + 1))
  fi
fi

bash "$root/scripts/install-deps.sh" everything >"$work/out" 2>"$work/err"
check "UnknownGroupIsRefused" 2 $? "install-deps.sh: unknown group 'everything' (demo, test, bench, ci, windows)\n" "$work/err"

echo "$passed passed, $failures failed"
((failures == 0))
