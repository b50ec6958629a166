#!/usr/bin/env bash
# The generic POSIX build (preset "portable": every capability probe
# answers "absent"), the stand-in on Linux for a port to macOS or a BSD:
# configures and builds it, runs the end-to-end table against its programs
# (each case that needs what this build lacks is skipped and says why), then
# checks that its programs import only POSIX.1-2017's symbols and the C++
# run-time's (.ci/posix-imports.txt).
#
#   TARNEK_PORTABLE_BUILD_DIR  the build (default: build-portable/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNEK_PORTABLE_BUILD_DIR:-$root/build-portable}

"$root/scripts/install-deps.sh" test

started=$(date +%s)
cmake -S "$root" --preset portable -B "$build" >/dev/null
cmake --build "$build" --target tarnek tarnek-server tarnek_unit_tests tarnek_server_tests tarnek_end_to_end_tests

"$build/tests/tarnek_unit_tests" --gtest_brief=1
"$build/tests/tarnek_server_tests" --gtest_brief=1
"$build/tests/tarnek_end_to_end_tests" --gtest_brief=1

"$root/.ci/imports-check.sh" "$build/client/tarnek" "$build/server/tarnek-server"

echo "portable.sh: done in $(($(date +%s) - started)) s"
