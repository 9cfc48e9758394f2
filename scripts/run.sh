#!/usr/bin/env bash
# Builds the tool and boots the driver on the embedded default platform (a KCS BMC).
# Extra arguments go to the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Only the tool is built; a failed step shows its output.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset default && cmake --build --preset default -j "$(nproc)" --target ipmi-smm; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
build/default/Tools/ipmi-smm "${@:-boot}"
