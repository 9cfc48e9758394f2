#!/usr/bin/env bash
# Executions per second of every fuzz target, each pinned to one core, all in one run:
# the figure the fuzzing table in docs/fuzzing.md gives. Each target starts from its
# seed corpus (new inputs go to a scratch folder) and runs SECONDS (default 15).
#
#   scripts/fuzz-speed.sh [SECONDS]          # build folder build/fuzz (the fuzz preset)
#   CORES="8 9 10" scripts/fuzz-speed.sh     # the cores to pin to, one target each at a time
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build=${BUILD_DIR:-build/fuzz}
read -r -a cores <<<"${CORES:-$(seq -s ' ' 0 $(( $(nproc) > 6 ? 5 : $(nproc) - 1 )))}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

targets=()
for corpus in Fuzz/corpus/*/; do
  targets+=("$(basename "$corpus")")
done

run_one() {
  local target=$1 core=$2 dict=()
  [[ -f Fuzz/dict/$target.dict ]] && dict=(-dict="Fuzz/dict/$target.dict")
  mkdir -p "$scratch/$target"
  taskset -c "$core" "$build/Fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$scratch/$target-" "$scratch/$target" "Fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1 || true
}

# At most one target per listed core at a time.
index=0
while (( index < ${#targets[@]} )); do
  pids=()
  for core in "${cores[@]}"; do
    (( index < ${#targets[@]} )) || break
    run_one "${targets[index]}" "$core" &
    pids+=($!)
    index=$(( index + 1 ))
  done
  wait "${pids[@]}"
done

printf '%-28s %12s %10s %8s\n' target executions exec/s crashes
for target in "${targets[@]}"; do
  log=$scratch/$target.log
  runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
  secs=$(awk '/stat::average_exec_per_sec/ { print $2 }' "$log")
  crashes=$(ls "$scratch" | grep -c "^$target-crash-" || true)
  printf '%-28s %12s %10s %8s\n' "$target" "${runs:-?}" "${secs:-?}" "$crashes"
done
