#!/usr/bin/env bash
# Pastes the README's shell blocks, in order, into one shell, as a reader
# would: each must run as it stands and succeed. The programs come from
# BUILD_DIR (as `build/`), HOME is a scratch directory, and the test has a
# network namespace and, where it can, a /tmp of its own, so the fixed
# names in the examples (\PIPE\ECHO and the like) meet nobody else's.
#
#   tests/end-to-end/ReadmeTest.sh BUILD_DIR
#
# Blocks that cannot run here are skipped by their first line, each for the
# reason given below; every other block is run, new ones included, with its
# standard input closed, so that an interactive client ends at once.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: ReadmeTest.sh BUILD_DIR}" && pwd)

if [[ -z ${TARNEK_README_TEST_ISOLATED:-} ]]; then
  export TARNEK_README_TEST_ISOLATED=1
  if ((EUID != 0)) || ! unshare --net --mount true 2>/dev/null; then
    echo "skipped: needs root for a network namespace of its own"
    exit 77
  fi
  # A /tmp of our own too, unless it would hide the tree or the build.
  if [[ $root/ != /tmp/* && $build/ != /tmp/* ]]; then
    exec unshare --net --mount sh -c 'mount -t tmpfs tmpfs /tmp && exec bash "$0" "$@"' "$0" "$@"
  fi
  exec unshare --net bash "$0" "$@"
fi

# First line of a block -> why it is not run here.
declare -A skipped=(
  ["scripts/demo.sh    "]="the demo is interactive; tests/end-to-end/DemoTest.sh runs it"
  ["cmake --preset release"]="a second whole build; .ci/package.sh builds without the tests"
  ["scripts/package.sh"]="builds and installs the package system-wide; .ci/package.sh checks it"
  ["bench/run.sh "]="minutes of benchmark; CI runs its smoke mode"
  ["cmake --preset windows"]="a second whole build, cross-compiled; .ci/windows.sh makes it"
  ["cmake --preset portable"]="a second whole build; .ci/portable.sh makes it and runs the same"
  [".ci/windows.sh"]="minutes under Wine; CI runs it"
)

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/home" "$work/tree"
ln -s "$build" "$work/tree/build"

# The blocks, each in a file of its own, in the README's order.
awk -v dir="$work" '
  /^```sh$/ { n++; file = sprintf("%s/block%02d.sh", dir, n); inside = 1; next }
  /^```/ { inside = 0; next }
  inside { print > file }
' "$root/README.md"

driver=$work/driver.sh
{
  echo 'set -e'
  echo 'trap '\''echo "FAIL: block $block failed at: $BASH_COMMAND"'\'' ERR'
  # The servers the blocks started in the background end with us.
  echo 'trap '\''kill $(jobs -p) 2>/dev/null || true'\'' EXIT'
  for file in "$work"/block*.sh; do
    first=$(head -n 1 "$file")
    reason=
    for key in "${!skipped[@]}"; do
      [[ $first == "$key"* ]] && reason=${skipped[$key]}
    done
    name=$(basename "$file" .sh)
    if [[ -n $reason ]]; then
      printf 'printf "skipped: %%s (%%s): %%s\\n" %q %q %q\n' "$name" "$first" "$reason"
      continue
    fi
    echo "block=$name"
    # Its output is shown and kept: no example of ours means to fail an
    # exchange, so "Broken pipe" in it fails the block.
    printf 'source %q </dev/null >%q 2>&1\n' "$file" "$file.out"
    # A server started in the background gets a moment to listen.
    if grep -q '&[[:space:]]*\(#.*\)\?$' "$file"; then echo 'sleep 1'; fi
    printf 'cat %q\n' "$file.out"
    printf 'if grep -q "Broken pipe" %q; then false; fi\n' "$file.out"
    printf 'printf "ok: %%s (%%s)\\n" %q %q\n' "$name" "$first"
  done
} >"$driver"

cd "$work/tree"
HOME=$work/home bash "$driver"
status=$?

# What the blocks promise beyond their own success.
failures=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
check "the install block installs both programs and their completion under ~/.local" \
  "test -x '$work/home/.local/bin/tarnek' && test -x '$work/home/.local/bin/tarnek-server' &&
   test -f '$work/home/.local/share/bash-completion/completions/tarnek' &&
   test -f '$work/home/.local/share/bash-completion/completions/tarnek-server'"
check "the installed manual page is found through PATH" \
  "PATH='$work/home/.local/bin:/usr/bin:/bin' man -w tarnek | grep -q '^$work/home/.local/share/man/man1/tarnek.1.gz$'"
check "the transcript of commands.txt is byte for byte" \
  "cmp -s transcript.txt <(printf 'Enter command : status\r\nEnter command : quit\r\n')"

# The output shown after the --exec date block is what it writes, but for
# the dates, the socket's private directory and the order in which the two
# servers happen to say they listen.
shown_after_date() {
  awk '/--exec date &/ { found = 1 } found && /^```text$/ { inside = 1; next }
       inside && /^```$/ { exit } inside { print }' "$root/README.md"
}
date_block_output() {
  tr -d '\r' <"$(grep -l -- '--exec date &' "$work"/block*.sh).out"
}
comparable() {  # the listening lines sorted, the socket's directory masked, then the rest with every date masked
  local text
  text=$(cat; echo .)
  grep '^tarnek-server: ' <<<"$text" | sed -E 's#[^ ]*/date\.sock$#DIR/date.sock#' | sort
  grep -v '^tarnek-server: ' <<<"$text" |
    sed -E 's/[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]+ [0-9]{4}/DATE/'
}
check "the output shown for the --exec date block is what it writes" \
  "cmp <(shown_after_date | comparable) <(date_block_output | comparable)"

((status == 0 && failures == 0)) && echo "README blocks: passed" || { echo "README blocks: failed"; exit 1; }
