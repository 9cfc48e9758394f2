#!/usr/bin/env bash
# Prints every figure in one run: requests per second and wire accesses per request
# of each transport, their instructions per request (driver core and the rest, counted
# by callgrind), real time per boot and simulated seconds per real second (the
# default platform and the worst case), the soak of a million mixed requests per
# transport against the twin BMC and of ten thousand against ipmi_sim, the real time
# of the whole unit-test suite, and the freestanding core's size at -Os and -O2.
# docs/benchmarks.md explains them.
#
#   scripts/bench.sh                 # build folder build/bench
#   BUILD_DIR=build/x scripts/bench.sh
#   SOAK_REQUESTS=30000 PEER_SOAK_REQUESTS=1000 scripts/bench.sh   # shorter soaks
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >/dev/null
scripts/deps.sh valgrind >/dev/null  # callgrind counts the instructions per request

build=${BUILD_DIR:-build/bench}
jobs=$(nproc)

echo "== configure and build (${build}, RelWithDebInfo)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

echo
echo "== freestanding driver core"
for level in Os O2; do
  object="$build/IpmiCoreFreestanding.o"
  [[ $level == O2 ]] && object="$build/IpmiCoreFreestandingO2.o"
  size "$object" | awk -v level="-$level" 'NR == 2 { printf "  %-4s text %s bytes, data %s bytes, bss %s bytes\n", level, $1, $2, $3 }'
done

echo
echo "== transports: requests per second through slot 0, wire accesses per request"
"$build/Bench/TransportBench" --benchmark_counters_tabular=true

echo
echo "== transports: instructions per request (callgrind, 1000 Get Device ID requests each)"
# Counted, not timed, so the figure does not move with the machine's load. Each
# instruction counts where the function it ran in lives: the driver core (Interface/,
# Library/, Include/) or the rest (the platform's bus, clock and library functions, the
# models, the C and C++ libraries).
callgrind_out="$build/request-instructions.callgrind"
rm -f "$callgrind_out".*
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$callgrind_out" \
  "$build/Bench/RequestInstructions" 1000 >"$build/request-instructions.txt" 2>"$build/request-instructions.log"
printf "  %-12s %10s %10s %10s %9s\n" transport core rest total "rest %"
part=0
while read -r transport count; do
  part=$((part + 1))
  awk -v transport="$transport" -v count="$count" '
    # callgrind names files once as "(id) name" and refers to them as "(id)" after.
    function file_of(spec,    id, rest) {
      if (match(spec, /^\([0-9]+\)/)) {
        id = substr(spec, 2, RLENGTH - 2); rest = substr(spec, RLENGTH + 2)
        if (rest != "") names[id] = rest
        return names[id]
      }
      return spec
    }
    /^fl=/ { file = file_of(substr($0, 4)); next }
    /^(fi|fe|cfi|cfl)=/ { file_of(substr($0, index($0, "=") + 1)); next }
    /^calls=/ { call_cost = 1; next }   # the line after it is what the whole call cost
    /^[0-9+*-]/ {
      if (call_cost) { call_cost = 0; next }
      if (file ~ /\/(Interface|Library|Include)\//) core += $2; else rest += $2
    }
    END {
      printf "  %-12s %10.0f %10.0f %10.0f %8.1f%%\n", transport, core / count, rest / count,
             (core + rest) / count, 100 * rest / (core + rest)
    }' "$callgrind_out.$part"
done <"$build/request-instructions.txt"

echo
echo "== boots in virtual time"
"$build/Bench/BootBench" --benchmark_counters_tabular=true

# One gtest case of Program per interface; prints the line it starts with Tag.
soak_lines() {  # TAG PROGRAM FILTER-PREFIX
  local tag=$1 program=$2 prefix=$3 kind output
  for kind in Kcs Bt Smic Ssif; do
    if output=$("$program" --gtest_filter="${prefix}/${kind}" 2>&1); then
      sed -nE "s/^${tag} ([^/ ]*\/)?/  /p" <<<"$output"
    else
      echo "  ${kind}: FAILED"
      grep -E "Failure|request [0-9]+" <<<"$output" | head -5 | sed 's/^/    /'
    fi
  done
}

soak=${SOAK_REQUESTS:-1000000}
echo
echo "== soak: ${soak} mixed requests per transport against the twin BMC (faults from a fixed seed)"
IPMI_SOAK_REQUESTS=$soak soak_lines soak "$build/Tests/SoakTest" "*MixedRequests*"

peer_soak=${PEER_SOAK_REQUESTS:-10000}
echo
echo "== soak on ipmi_sim: ${peer_soak} mixed requests through each interface model"
if command -v ipmi_sim >/dev/null; then
  IPMI_PEER_SOAK_REQUESTS=$peer_soak soak_lines "peer soak" "$build/Tests/ExternalBmcPlatformPeerTest" "*ManyMixed*"
else
  echo "  ipmi_sim is not installed (scripts/deps.sh openipmi installs it)"
fi

echo
echo "== unit-test suite (ctest -LE peer, ${jobs} jobs)"
start=$(date +%s.%N)
status=0
ctest --test-dir "$build" -j "$jobs" -LE peer --output-on-failure >"$build/bench-ctest.log" 2>&1 || status=$?
end=$(date +%s.%N)
grep -E "tests passed|tests failed" "$build/bench-ctest.log"
awk -v s="$start" -v e="$end" 'BEGIN { printf "  real time: %.2f s\n", e - s }'
echo "  slowest:"
grep -E "Test +#" "$build/bench-ctest.log" | awk '{ print $(NF-1), $0 }' | sort -rn | awk 'NR <= 3' |
  sed -E 's/^[0-9.]+ +[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) .* ([0-9.]+ sec)$/    \2  \1/'
if [[ $status != 0 ]]; then
  echo "unit tests failed (log: $build/bench-ctest.log):"
  sed -n '/The following tests FAILED/,$p' "$build/bench-ctest.log"
  exit "$status"
fi
