#!/usr/bin/env bash
# Mutation run over the driver core: plants each mutant of scripts/mutants/*.mutants
# one at a time, rebuilds incrementally in a build folder of its own, runs the unit
# label, and prints whether a test (or the build) killed it; then the score.
#
#   scripts/mutants.sh [-j JOBS] [-t SECONDS] [NAME...]
#
# -j: build and test jobs (default 6); -t: the unit run's limit per test (default 120 s);
# NAMEs: run only these mutants. The build folder is build/mutants. The mutated source
# is restored after each mutant and on any exit. No gate: the score is a figure.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=6
per_test=120
while getopts "j:t:" option; do
  case $option in
    j) jobs=$OPTARG ;;
    t) per_test=$OPTARG ;;
    *) sed -n '2,10p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

scripts/deps.sh python3
lists=(scripts/mutants/*.mutants)
build=build/mutants
log=$build/mutants-log
mkdir -p "$log"

# The file being mutated and its saved original; the running build or test.
mutated=""
saved="$log/original"
child=""
restore() {
  if [[ -n $child ]]; then
    kill -- "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    child=""
  fi
  if [[ -n $mutated ]]; then
    cp "$saved" "$mutated"
    mutated=""
  fi
}
trap 'restore' EXIT
trap 'restore; exit 130' INT TERM HUP

# A step in the background, so that a signal reaches the trap at once.
run() {
  "$@" &
  child=$!
  local rc=0
  wait "$child" || rc=$?
  child=""
  return "$rc"
}

if [[ ! -f $build/build.ninja ]]; then
  run cmake --preset default -B "$build" >"$log/configure.txt" 2>&1 || {
    cat "$log/configure.txt" >&2
    exit 1
  }
fi
build_step() { run nice -n 19 cmake --build "$build" -j "$jobs" >"$1" 2>&1; }
unit_step() {
  run nice -n 19 ctest --test-dir "$build" -L unit -j "$jobs" --timeout "$per_test" --stop-on-failure \
    --output-on-failure >"$1" 2>&1
}
# The first test ctest lists as failed.
first_failure() {
  local name
  name=$(sed -n '/The following tests FAILED/{n;s/^[[:space:]]*[0-9]* - \(.*\) (.*$/\1/p;q}' "$1")
  echo "${name:-a test (see $1)}"
}

echo "baseline: build and unit run of the unmutated tree"
build_step "$log/baseline-build.txt" || { echo "the unmutated tree does not build: $log/baseline-build.txt" >&2; exit 1; }
unit_step "$log/baseline-unit.txt" || { echo "the unmutated tree fails its unit run: $log/baseline-unit.txt" >&2; exit 1; }

mapfile -t rows < <(python3 scripts/mutants.py list "${lists[@]}")
selected=()
for row in "${rows[@]}"; do
  name=${row%%$'\t'*}
  if [[ $# -eq 0 ]] || printf '%s\n' "$@" | grep -qxF "$name"; then
    selected+=("$row")
  fi
done
for want in "$@"; do
  printf '%s\n' "${rows[@]}" | cut -f1 | grep -qxF "$want" || echo "$want: no such mutant" >&2
done

total=${#selected[@]}
killed=0 by_build=0 survived=0 equivalent=0 equivalent_killed=0 not_applied=0
survivors=() equivalents=() missing=()
index=0
for row in "${selected[@]}"; do
  IFS=$'\t' read -r name file fault reason <<<"$row"
  index=$((index + 1))
  prefix="[$index/$total] $name ($file)"
  cp "$file" "$saved"
  mutated=$file
  why=$(python3 scripts/mutants.py apply "$name" "${lists[@]}") || {
    mutated=""
    not_applied=$((not_applied + 1))
    missing+=("$name: $why")
    echo "$prefix: does not apply: $why"
    continue
  }
  outcome=""
  if ! build_step "$log/$name-build.txt"; then
    outcome="killed by the build"
  elif ! unit_step "$log/$name-unit.txt"; then
    outcome="killed by $(first_failure "$log/$name-unit.txt")"
  fi
  restore
  if [[ -n $reason ]]; then
    equivalent=$((equivalent + 1))
    if [[ -n $outcome ]]; then
      equivalent_killed=$((equivalent_killed + 1))
      echo "$prefix: marked equivalent but $outcome: $reason"
    else
      echo "$prefix: equivalent, survived: $reason"
    fi
    equivalents+=("$name: $reason")
  elif [[ -n $outcome ]]; then
    killed=$((killed + 1))
    [[ $outcome == "killed by the build" ]] && by_build=$((by_build + 1))
    echo "$prefix: $outcome"
  else
    survived=$((survived + 1))
    survivors+=("$name: $fault")
    echo "$prefix: SURVIVED: $fault"
  fi
done

# Restore the build folder to the unmutated tree for the next run.
build_step "$log/final-build.txt" || true

counted=$((killed + survived))
echo
echo "mutants: $total listed, $not_applied do not apply, $equivalent marked equivalent"
echo "killed: $killed of $counted ($by_build by the build)"
if [[ $counted -gt 0 ]]; then
  echo "score: $((100 * killed / counted)) %"
fi
for line in "${survivors[@]}"; do echo "survived: $line"; done
for line in "${equivalents[@]}"; do echo "equivalent: $line"; done
for line in "${missing[@]}"; do echo "does not apply: $line"; done
[[ $equivalent_killed -eq 0 ]] || echo "$equivalent_killed mutant(s) marked equivalent were killed: their reason is wrong"
