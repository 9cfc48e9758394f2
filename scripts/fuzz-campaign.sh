#!/usr/bin/env bash
# A fuzzing campaign: every target runs SECONDS, JOBS targets at a time (one process per
# core), each resuming from its kept working corpus. Afterwards each corpus is merged
# and minimised back into Fuzz/corpus/<Target>/ (named seeds and regression-* inputs
# always stay), and a table gives per target the executions of this run and of all
# runs so far, executions per second, coverage (edges), features and corpus size.
# Crash, leak and time-out inputs are kept with the command that reproduces them.
#
#   scripts/fuzz-campaign.sh SECONDS                 # all targets
#   JOBS=6 NICE=19 TIMEOUT=120 scripts/fuzz-campaign.sh 600 KcsTransportFuzz BtTransportFuzz
#   WORKERS=4 JOBS=2 scripts/fuzz-campaign.sh 900 HandOverFuzz   # 4 processes per target
#
# WORKERS processes of one target share its working corpus (libFuzzer reloads it), so a
# slow target reaches its executions sooner; their executions add up in the ledger.
# Needs the fuzz preset's build (cmake --preset fuzz && cmake --build --preset fuzz).
# The working corpora and the ledger of executions live in build/fuzz/campaign/; the
# programs are copied there first, so a rebuild during the run changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz-campaign.sh SECONDS [TARGET...]}
shift
build=${BUILD_DIR:-build/fuzz}
jobs=${JOBS:-$(nproc)}
workers=${WORKERS:-1}
niceness=${NICE:-19}
# A hang is an input that runs this long. At nice 19 on a busy machine a process can
# wait tens of seconds for a core, so the short run's 30 s would report starvation.
timeout=${TIMEOUT:-120}
work=$build/campaign
mkdir -p "$work/bin" "$work/corpus" "$work/logs" "$work/crashes" "$work/ledger"

targets=("$@")
if (( ${#targets[@]} == 0 )); then
  for corpus in Fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
fi
for target in "${targets[@]}"; do
  [[ -x $build/Fuzz/$target ]] || { echo "no $build/Fuzz/$target: build the fuzz preset first" >&2; exit 2; }
  cp "$build/Fuzz/$target" "$work/bin/$target"
  mkdir -p "$work/corpus/$target"
done

run_one() {
  local target=$1 dict=() worker
  [[ -f Fuzz/dict/$target.dict ]] && dict=(-dict="Fuzz/dict/$target.dict")
  rm -f "$work/logs/$target".*log
  for ((worker = 1; worker <= workers; worker++)); do
    nice -n "$niceness" "$work/bin/$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
      -print_final_stats=1 "${dict[@]}" -artifact_prefix="$work/crashes/$target-" \
      "$work/corpus/$target" "Fuzz/corpus/$target" >"$work/logs/$target.$worker.log" 2>&1 &
  done
  wait || true
}
export -f run_one
export seconds work niceness timeout workers
echo "== ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time, ${workers} process(es) each"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

echo "== merging and minimising into Fuzz/corpus/"
for target in "${targets[@]}"; do
  merged=$(mktemp -d)
  "$work/bin/$target" -merge=1 -timeout=30 -rss_limit_mb=2048 "$merged" "Fuzz/corpus/$target" "$work/corpus/$target" \
    >"$work/logs/$target.merge.log" 2>&1 || { echo "  $target: merge failed (see $work/logs/$target.merge.log)"; rm -rf "$merged"; continue; }
  # Inputs named by hand (seeds, regression-*) stay; the hashed ones are replaced.
  find "Fuzz/corpus/$target" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
  for file in "$merged"/*; do
    [[ -e $file ]] || continue
    name=$(basename "$file")
    if ! cmp -s "$file" "Fuzz/corpus/$target/$name" 2>/dev/null; then
      cp "$file" "Fuzz/corpus/$target/$name"
    fi
  done
  # A hashed input identical to a named one is a copy.
  for named in $(find "Fuzz/corpus/$target" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}'); do
    copy="Fuzz/corpus/$target/$(sha1sum "$named" | cut -d' ' -f1)"
    [[ -e $copy ]] && rm -f "$copy"
  done
  rm -rf "$merged"
done

echo "== results"
printf '%-28s %12s %14s %9s %8s %8s %7s %8s\n' target executions "all runs" exec/s cov ft corpus crashes
for target in "${targets[@]}"; do
  logs=("$work/logs/$target".*[0-9].log)
  runs=$(awk '/stat::number_of_executed_units/ { sum += $2 } END { print sum + 0 }' "${logs[@]}")
  rate=$(awk '/stat::average_exec_per_sec/ { sum += $2 } END { print sum + 0 }' "${logs[@]}")
  last=$(grep -hE '^#[0-9]+' "${logs[@]}" | sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/p' | sort -n | tail -1 || true)
  cov=${last% *}
  ft=${last#* }
  total=$(( $(cat "$work/ledger/$target" 2>/dev/null || echo 0) + ${runs:-0} ))
  echo "$total" >"$work/ledger/$target"
  corpus=$(find "Fuzz/corpus/$target" -maxdepth 1 -type f | wc -l)
  crashes=$(find "$work/crashes" -maxdepth 1 -name "$target-*" | wc -l)
  printf '%-28s %12s %14s %9s %8s %8s %7s %8s\n' "$target" "${runs:-?}" "$total" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "$corpus" "$crashes"
done
found=$(find "$work/crashes" -maxdepth 1 -type f | sort)
if [[ -n $found ]]; then
  echo "== kept inputs that broke a target; reproduce with:"
  for file in $found; do
    target=$(basename "$file" | sed -E 's/-(crash|leak|timeout|oom|slow-unit)-.*//')
    echo "  $build/Fuzz/$target $file"
  done
fi
