#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time from a copy of its seed
# corpus, then builds the whole project with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs its tests and one session of the client.
# A crash or finding of any fuzzer, a failing test or a sanitizer report
# fails the script; a fuzzer's crashing input is kept in its artifacts
# directory and named in the output.
#
# Settings (environment):
#   TARNEK_FUZZ_SECONDS   how long each fuzz target runs (default 30)
#   TARNEK_FUZZ_BUILD     build directory of the fuzz targets (default <repo>/build-fuzz)
#   TARNEK_ASAN_BUILD     build directory of the sanitizer build (default <repo>/build-asan)
#   TARNEK_SKIP_FUZZ=1, TARNEK_SKIP_SANITIZE=1   leave out one of the two halves
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${TARNEK_FUZZ_SECONDS:-30}
fuzz_build=${TARNEK_FUZZ_BUILD:-$root/build-fuzz}
asan_build=${TARNEK_ASAN_BUILD:-$root/build-asan}

say() { printf '\n=== %s\n' "$*"; }

# clang, libFuzzer and the sanitizer run-times come with CI's packages.
"$root/scripts/install-deps.sh" ci

export CC=clang CXX=clang++
failures=()

fuzz() {
    say "building the fuzz targets in $fuzz_build"
    cmake -S "$root" --preset fuzz -B "$fuzz_build"
    cmake --build "$fuzz_build" --target tarnek_fuzzers

    # The fuzzers add what they find to a scratch copy of each seed corpus,
    # never to the repository.
    local scratch
    scratch=$(mktemp -d)
    # shellcheck disable=SC2064
    trap "rm -rf '$scratch'" EXIT
    local seeds target artifacts log
    for seeds in "$root"/fuzz/corpus/*/; do
        target=$(basename "$seeds")
        artifacts=$fuzz_build/artifacts/$target
        log=$fuzz_build/logs/$target.log
        mkdir -p "$artifacts" "$(dirname "$log")"
        cp -r "$seeds" "$scratch/$target"
        say "fuzzing $target for ${seconds}s"
        if "$fuzz_build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch/$target" >"$log" 2>&1; then
            grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true
            grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
        else
            tail -n 60 "$log"
            echo "FAILED: $target; full log $log; crashing input in $artifacts/"
            failures+=("fuzz:$target")
        fi
    done
}

# One session of the sanitized client against a pipe that nobody serves:
# two commands, both answered "Broken pipe", then "quit" ends the run with 0.
client_session() {
    local input output errors status=0
    input=$(mktemp)
    output=$(mktemp)
    errors=$(mktemp)
    printf 'hello\r\nquit\r\n' >"$input"
    "$asan_build/client/tarnek" '\pipe\tarnek-sanitize-nobody-listens' <"$input" >"$output" 2>"$errors" || status=$?
    local expected
    expected=$(printf 'Enter command : Broken pipe\r\nEnter command : Broken pipe\r\n' | od -An -c)
    if [[ $status -ne 0 || -s $errors || "$(od -An -c <"$output")" != "$expected" ]]; then
        echo "FAILED: sanitized client session: exit $status"
        echo "--- output:"; od -c "$output"
        echo "--- errors:"; cat "$errors"
        failures+=("client-session")
    else
        echo "sanitized client session: ok"
    fi
    rm -f "$input" "$output" "$errors"
}

sanitize() {
    say "building with -DTARNEK_SANITIZE=ON in $asan_build"
    cmake -S "$root" --preset sanitize -B "$asan_build"
    cmake --build "$asan_build"

    export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    say "running the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    if ! ctest --test-dir "$asan_build" --output-on-failure; then
        failures+=("ctest")
    fi
    client_session
}

[[ ${TARNEK_SKIP_FUZZ:-0} == 1 ]] || fuzz
[[ ${TARNEK_SKIP_SANITIZE:-0} == 1 ]] || sanitize

if ((${#failures[@]} > 0)); then
    say "failed: ${failures[*]}"
    exit 1
fi
say "fuzzing and sanitized tests passed"
