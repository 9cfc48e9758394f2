#!/bin/sh
# The guest's scenarios, one run of the driver each (every run loads the driver anew
# on the same machine). The devices, as the host-side test's QEMU command line puts them:
#   KCS  0xCA2  QEMU's simulated BMC
#   BT   0xE4   QEMU's simulated BMC (a second one)
#   SSIF 12h    QEMU's simulated BMC (a third one) on the ICH9 SMBus
#   KCS  0xCA8  the host's ipmi_sim through ipmi-bmc-extern
#   KCS  0xCB0  nothing
# Results are "RESULT <run> <step> key=value..." lines; the host-side test checks them.
cd /
chmod 1777 /tmp
run() {
  name=$1
  shift
  ipmi-guest --name "$name" "$@"
  echo "RESULT $name exit code=$?"
}

echo "RESULT clock start seconds=$(date -u +%s)"
# RTC to BMC at boot, a register trace, the SEL clock set and read back, bridging, the
# benchmark.
# The register traces come first, right after the boot's own request, so that the BT
# sequence numbers match those of the same steps on our models.
run kcs --type kcs --base 0xca2 --sync rtc-to-bmc --debug trace mc-info sel-get \
  "sel-set 1709210096" sel-get "bridge 0 40 6 1" "bridge 0 42 6 1" "bench 300"
# The benchmark again with the message dumps filtered out (errors only).
run kcs-quiet --type kcs --base 0xca2 --errors-only "bench 300"
run bt --type bt --base 0xe4 trace mc-info "sel-set 1709210096" sel-get
run ssif --type ssif --base 0x12 smbus-trace mc-info sel-get
run ssifpec --type ssif --base 0x12 --pec mc-info
run extern --type kcs --base 0xca8 mc-info "sel-set 1709210096" sel-get "bridge 0 30 6 1" "bridge 0 44 6 1"
# BMC to RTC: the host's simulator's SEL clock, set to 2030-01-02 03:04:05, into the
# RTC; the kernel's own RTC driver reads it back.
run extern-sel --type kcs --base 0xca8 "sel-set 1893553445"
run bmc2rtc --type kcs --base 0xca8 --sync bmc-to-rtc rtc
echo "RESULT bmc2rtc hwclock seconds=$(date -u -D '%a %b %d %H:%M:%S %Y' -d "$(hwclock -r -u | cut -c1-24)" +%s)"
echo "RESULT clock end seconds=$(date -u +%s)"
# Nothing answers at 0xCB0: an earlier phase found it not ready (short warm-up), so
# six Get Device ID tries each end at the 5 s budget.
run dead --type kcs --base 0xcb0 --earlier-status 2 --debug
# The tool itself on this machine's hardware: its embedded default platform is a KCS
# BMC at 0xCA2, as QEMU's first one; its BT and SSIF examples name QEMU's other two.
tool() {
  name=$1
  shift
  ipmi-smm --hw --quiet "$@" > /tmp/tool.out 2>&1
  echo "RESULT tool $name code=$?"
  sed "s/^/TOOL $name /" /tmp/tool.out
}
tool kcs mc info
tool bt --platform /examples/bt.toml mc info
tool ssif --platform /examples/ssif.toml mc info
# The driver's own time beside the time inside its hardware accesses, for one Get Device
# ID: at the default debug level (every dump formatted) and with all but errors filtered.
tool time-default --json mc info
tool time-filtered --json --debug error mc info
# Captures of the tool on this machine's hardware (--hw --trace), printed whole for the
# host to replay: QEMU's KCS, BT and SMBus devices, and ipmi_sim through ipmi-bmc-extern.
# The simulator's SEL clock stays as the runs above left it (no synchronisation).
printf '[[interface]]\ntype = "kcs"\nbase = 0xCA8\n[settings]\nPcdSelTimeSyncMode = 0\n' > /tmp/extern.toml
capture() {
  name=$1
  shift
  ipmi-smm --hw --quiet --trace "/tmp/$name.jsonl" "$@" > /tmp/tool.out 2>&1
  echo "RESULT capture $name code=$?"
  sed "s/^/TOOL capture-$name /" /tmp/tool.out
  sed "s/^/CAPTURE $name /" "/tmp/$name.jsonl"
}
capture kcs --vcd /tmp/kcs.vcd mc info
sed "s/^/VCD kcs /" /tmp/kcs.vcd
capture bt --platform /examples/bt.toml mc info
capture ssif --platform /examples/ssif.toml mc info
capture extern --platform /tmp/extern.toml mc info
# Refusals: without the privilege (user nobody), and without the SMBus device.
su -s /bin/sh -c 'ipmi-smm --hw --quiet mc info' nobody > /tmp/tool.out 2>&1
echo "RESULT tool refused code=$?"
sed 's/^/TOOL refused /' /tmp/tool.out
run nodevice --type ssif --base 0x12 --smbus /dev/i2c-9 mc-info 2>&1
# No frequency published: the driver calibrates against a PM timer that q35 does not
# have where it looks (device 31 function 2 is SATA), gives up and falls back.
run calibrate --type kcs --base 0xca2 --no-tsc-table --debug mc-info
