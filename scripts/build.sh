#!/usr/bin/env bash
# The developers' build: configures and builds everything, tests included,
# with warnings as errors (the preset "dev" of CMakePresets.json), into
# build/ (or $TARNEK_BUILD_DIR). Arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNEK_BUILD_DIR:-$root/build}
cmake -S "$root" --preset dev -B "$build" "$@" >/dev/null
cmake --build "$build"
