#!/usr/bin/env bash
# CMakePresets.json as the scripts, CI and the README use it: each preset
# configures, into a directory named with -B as the scripts name theirs
# ($TARNEK_BUILD_DIR and the like), with the settings its users count on.
# The fuzz preset needs clang and the windows preset MinGW-w64; a machine
# without them skips that row and says so.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

# preset | what the cache must hold (NAME=VALUE ...; an empty VALUE: not
# cached, the top-level CMakeLists.txt picks it) | the compiler it needs
rows=(
  "dev|CMAKE_BUILD_TYPE=RelWithDebInfo TARNEK_TESTS=ON TARNEK_WERROR=ON|"
  "tests|CMAKE_BUILD_TYPE=RelWithDebInfo TARNEK_TESTS=ON TARNEK_WERROR=OFF|"
  "demo|CMAKE_BUILD_TYPE= TARNEK_TESTS=OFF TARNEK_WERROR=OFF|"
  "release|CMAKE_BUILD_TYPE=Release TARNEK_TESTS=OFF TARNEK_WERROR=OFF|"
  "sanitize|CMAKE_BUILD_TYPE=RelWithDebInfo TARNEK_SANITIZE=ON TARNEK_TESTS=ON TARNEK_WERROR=ON|"
  "portable|CMAKE_BUILD_TYPE=RelWithDebInfo TARNEK_PORTABLE=ON TARNEK_TESTS=ON TARNEK_WERROR=ON TARNEK_HAVE_ABSTRACT_SOCKETS=0 TARNEK_HAVE_EPOLL=0|"
  "fuzz|CMAKE_BUILD_TYPE=RelWithDebInfo TARNEK_FUZZ=ON TARNEK_TESTS=OFF TARNEK_WERROR=ON|clang++"
  "windows|CMAKE_BUILD_TYPE=Release CMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake TARNEK_TESTS=ON|x86_64-w64-mingw32-g++"
)

for row in "${rows[@]}"; do
  IFS='|' read -r preset wanted compiler <<<"$row"
  if [[ -n $compiler ]] && ! command -v "$compiler" >/dev/null 2>&1; then
    echo "skipped: $preset (no $compiler here)"
    continue
  fi
  build=$work/$preset
  environment=()
  [[ $compiler == clang++ ]] && environment=(CC=clang CXX=clang++)
  if ! env "${environment[@]}" cmake -S "$root" --preset "$preset" -B "$build" >"$work/$preset.log" 2>&1; then
    echo "FAIL: $preset does not configure:"; cat "$work/$preset.log"; failures=$((failures + 1))
    continue
  fi
  wrong=()
  grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt" || wrong+=("generator not Ninja")
  for pair in $wanted; do
    name=${pair%%=*}
    have=$(sed -n "s/^$name:[A-Z]*=//p" "$build/CMakeCache.txt")
    want=${pair#*=}
    [[ $have == "$want" ]] || wrong+=("$name=${have:-unset}, not ${want:-unset}")
  done
  # A user's build makes the programs alone: the benchmark's helpers only
  # when asked for (tarnek_bench).
  if [[ $preset == release || $preset == demo ]] &&
    [[ $(ninja -C "$build" -n 2>&1) == *" bench/"* ]]; then
    wrong+=("the benchmark's helpers are built by default")
  fi
  if ((${#wrong[@]})); then
    echo "FAIL: $preset: ${wrong[*]}"; failures=$((failures + 1))
  else
    echo "ok: $preset"; passed=$((passed + 1))
  fi
  rm -rf "$build"
done

echo "$passed passed, $failures failed"
((failures == 0))
