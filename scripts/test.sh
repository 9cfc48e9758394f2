#!/usr/bin/env bash
# Builds everything and runs every test: the GCC build, the Clang build and the
# sanitizer build (address and undefined behaviour), each with its own test run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
for preset in default clang asan; do
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== ${preset}: tests"
  # The tests against real peers run once, in the default build.
  if [[ $preset == default ]]; then
    ctest --preset "$preset" -j "$jobs"
  else
    ctest --preset "$preset" -j "$jobs" -LE peer
  fi
done
