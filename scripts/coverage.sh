#!/usr/bin/env bash
# Source-based coverage of the unit suite: builds with clang's profile instrumentation
# (build/coverage), runs every unit test (not the peer tests), and prints line, region
# and branch coverage for the driver core (Interface/ and Library/ together, then each)
# and for each host folder. The HTML report goes to build/coverage/html/index.html;
# build/coverage/uncovered-branches.txt lists the core's lines with a branch never
# taken one way. docs/coverage.md says what the review of those branches found.
#
#   scripts/coverage.sh              # JOBS=8 by default
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh llvm >/dev/null

build=${BUILD_DIR:-build/coverage}
jobs=${JOBS:-8}
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$PWD/$build/profiles/%p-%m.profraw" \
  ctest --test-dir "$build" -j "$jobs" -LE peer >"$build/coverage-ctest.log" 2>&1 || {
  echo "unit tests failed (log: $build/coverage-ctest.log)" >&2
  exit 1
}
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/unit.profdata"

# Every program the suite ran: the test programs and the tool they start.
objects=()
for program in "$build"/Tests/*Test "$build"/Tools/ipmi-smm; do
  [[ -x $program ]] && objects+=(-object "$program")
done
first=${objects[1]}
objects=("${objects[@]:2}")

report() {  # FOLDER...: one TOTAL line of line, region and branch coverage
  local paths=()
  for folder in "$@"; do
    paths+=("$PWD/$folder")
  done
  llvm-cov report "$first" "${objects[@]}" -instr-profile="$build/unit.profdata" "${paths[@]}" 2>/dev/null |
    awk '/^TOTAL/ { printf "lines %s, regions %s, branches %s\n", $10, $4, $13 }'
}

echo "== coverage of the unit suite (ctest -LE peer)"
printf '  %-28s %s\n' "core (Interface/, Library/)" "$(report Interface Library)"
for folder in Interface Library Platform Simulator Tools; do
  printf '  %-28s %s\n' "$folder/" "$(report "$folder")"
done

echo
echo "== core files under 100 % of branches"
llvm-cov report "$first" "${objects[@]}" -instr-profile="$build/unit.profdata" "$PWD/Interface" "$PWD/Library" \
  2>/dev/null | awk 'NR > 2 && $1 != "TOTAL" && $13 != "100.00%" && $13 != "-" && NF >= 13 {
    sub(".*/(Interface|Library)/", "", $1); printf "  %-60s %s of %s branches missed\n", $1, $12, $11 }'

llvm-cov show "$first" "${objects[@]}" -instr-profile="$build/unit.profdata" -show-branches=count \
  -format=html -output-dir="$build/html" "$PWD/Interface" "$PWD/Library" "$PWD/Platform" "$PWD/Simulator" \
  "$PWD/Tools" >/dev/null 2>&1
llvm-cov show "$first" "${objects[@]}" -instr-profile="$build/unit.profdata" -show-branches=count \
  "$PWD/Interface" "$PWD/Library" 2>/dev/null |
  awk '/^\/.*:$/ { file = $0 } /^ *[0-9]+\|/ { line = $0 } /Branch \(/ && /: 0\]|\[True: 0|False: 0\]/ { print file " " line; print "    " $0 }' \
  >"$build/uncovered-branches.txt"
echo
echo "HTML report: $build/html/index.html"
echo "uncovered core branches: $build/uncovered-branches.txt"
