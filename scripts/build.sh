#!/usr/bin/env bash
# The developers' build: configures and builds everything, tests included,
# with warnings as errors, into build/ (or $TARNEK_BUILD_DIR). Arguments go
# to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNEK_BUILD_DIR:-$root/build}
cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNEK_TESTS=ON -DTARNEK_WERROR=ON "$@" >/dev/null
cmake --build "$build"
