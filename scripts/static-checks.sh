#!/usr/bin/env bash
# Static checks over the project's own code: clang-tidy with the checks chosen in
# .clang-tidy, through the compile commands of a configure-only build folder, then
# cppcheck over the same commands. Both must report nothing; a finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang-tidy cppcheck

build=build/static
jobs=$(nproc)
# Every source the project builds: the core, the host parts, tests, tools and fuzzers.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DIPMI_BUILD_TESTS=ON -DIPMI_BUILD_FUZZERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

own="$(pwd)/(Include|Interface|Library|Platform|Loader|Simulator|Tests|Tools|Fuzz)/"

echo "== clang-tidy"
command -v run-clang-tidy >/dev/null || { echo "run-clang-tidy not found" >&2; exit 1; }
run-clang-tidy -quiet -j "$jobs" -p "$build" "$own" 2>&1 | grep -v '^[0-9]* warnings\? generated' \
  | tee "$build/clang-tidy.log" >/dev/null || true
if grep -qE '(warning|error):' "$build/clang-tidy.log"; then
  grep -E -A3 '(warning|error):' "$build/clang-tidy.log"
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: clean"

echo "== cppcheck"
# The compile commands name only our own sources; the googletest library lets it read
# the test macros. Left out, and only from cppcheck (clang-tidy covers them): the
# tests that include the peer harness (Tests/Peers/IpmiSimPeer.h) and the QEMU guest
# tests, because cppcheck 2.10 cannot read std::chrono literals such as 2000ms and
# stops on them with the internal error "MathLib::toLongNumber: input was not
# completely consumed".
python3 - "$build/compile_commands.json" "$build/cppcheck_commands.json" <<'PY'
import json, sys
commands = json.load(open(sys.argv[1]))
kept = [c for c in commands if "/Tests/Peers/" not in c["file"] and "/Tests/Guest/" not in c["file"]]
json.dump(kept, open(sys.argv[2], "w"))
PY
cppcheck --project="$build/cppcheck_commands.json" --library=googletest \
  --enable=warning,portability --std=c++20 --inline-suppr --quiet -j "$jobs" --error-exitcode=1 \
  --template='{file}:{line}: {severity} ({id}): {message}'
echo "cppcheck: clean"
