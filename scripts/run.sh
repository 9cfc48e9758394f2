#!/usr/bin/env bash
# Builds the tool and boots the driver on the embedded default platform (a KCS BMC).
# Extra arguments go to the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
exec build/default/Tools/ipmi-smm "${@:-boot}"
