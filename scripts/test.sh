#!/usr/bin/env bash
# Builds everything and runs every test: the GCC build, the Clang build and the
# sanitizer build (address and undefined behaviour), each with its own test run; the
# tests against real peers (label "peer") once, in the GCC build; a short run of every
# fuzz target; then the static checks (clang-tidy, cppcheck).
set -euo pipefail
cd "$(dirname "$0")/.."
# The peers: the BMC simulator and its LAN client, and QEMU with the guest's initramfs tools.
scripts/deps.sh openipmi ipmitool qemu-system-x86 busybox-static cpio

jobs=$(nproc)
for preset in default clang asan; do
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== ${preset}: tests"
  if [[ $preset == default ]]; then
    ctest --preset "$preset" -j "$jobs"
  else
    ctest --preset "$preset" -j "$jobs" -LE peer
  fi
done

echo "== fuzz: short run of every target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

echo "== static checks"
scripts/static-checks.sh
