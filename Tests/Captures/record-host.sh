#!/usr/bin/env bash
# Records the host's kept captures: ipmi-smm against OpenIPMI's ipmi_sim (the peer
# tests' configuration, Tests/Peers/IpmiSim/) behind each interface model, one
# Get Device ID after the boot. Their replays are unit tests (Tests/Tool/ToolCaptureTest.cpp).
#
#   Tests/Captures/record-host.sh build/default/Tools/ipmi-smm
set -euo pipefail
tool=$(realpath "${1:?usage: $0 IPMI-SMM}")
here=$(dirname "$(realpath "$0")")
source=$(realpath "$here/../..")
command -v ipmi_sim >/dev/null || { echo "$0: ipmi_sim is missing (scripts/deps.sh openipmi)" >&2; exit 1; }

folder=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$folder"' EXIT
# Two ports nothing listens on (the simulator refuses to start on a taken one).
port=$((20000 + RANDOM % 20000))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
lan=$((port + 1))
sed -e "s/@VM_PORT@/$port/" -e "s/@LAN_PORT@/$lan/" "$source/Tests/Peers/IpmiSim/lan.conf.in" > "$folder/lan.conf"
mkdir "$folder/state"
ipmi_sim -n -c "$folder/lan.conf" -f "$source/Tests/Peers/IpmiSim/bmc.emu" -s "$folder/state" > "$folder/sim.log" 2>&1 &
sim=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

cd "$source"
for model in kcs bt smic ssif; do
  cp "examples/$model.toml" "$here/ipmi-sim-$model.toml"
  "$tool" -q --bmc "vm:127.0.0.1:$port" --platform "$here/ipmi-sim-$model.toml" \
    --trace "$here/ipmi-sim-$model.jsonl" mc info > /dev/null
  echo "$here/ipmi-sim-$model.jsonl"
done
