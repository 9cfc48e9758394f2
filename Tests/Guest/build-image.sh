#!/usr/bin/env bash
# Builds the guest that the QEMU test boots: a Debian kernel unpacked from its package
# (downloaded with apt-get into OUT, never installed) and an initramfs of busybox, the
# kernel's SMBus modules, the static guest program and the scenario script.
#
#   Tests/Guest/build-image.sh OUT PROGRAM TOOL [SCENARIOS]
#   -> OUT/vmlinuz, OUT/initramfs.gz
# PROGRAM is the static guest program (ipmi-guest), TOOL the static ipmi-smm;
# SCENARIOS another script than scenarios.sh.
set -euo pipefail
if [[ $# -lt 3 || $# -gt 4 ]]; then
  echo "usage: $0 OUT PROGRAM TOOL [SCENARIOS]" >&2
  exit 2
fi
out=$(realpath -m "$1")
program=$(realpath "$2")
tool=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
scenarios=$(realpath "${4:-$here/scenarios.sh}")
mkdir -p "$out"

for command in dpkg-deb cpio gzip objcopy; do
  command -v "$command" >/dev/null || { echo "$0: $command is missing (scripts/deps.sh qemu-system-x86 busybox-static cpio installs it)" >&2; exit 1; }
done
[[ -x /bin/busybox ]] || { echo "$0: /bin/busybox is missing (package busybox-static)" >&2; exit 1; }

# The kernel package that linux-image-amd64 stands for, downloaded once.
deb=$(find "$out" -maxdepth 1 -name 'linux-image-[0-9]*-amd64_*.deb' | sort | tail -n 1)
if [[ -z $deb ]]; then
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  if [[ -z $package ]]; then
    apt-get update -qq
    package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  fi
  # apt warns that its sandbox user cannot write here; the download itself goes on.
  (cd "$out" && apt-get download -qq "$package" 2>&1 | grep -v "unsandboxed" >&2 || true)
  deb=$(find "$out" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
  [[ -n $deb ]] || { echo "$0: could not download $package" >&2; exit 1; }
fi
# Unpacked once per package; the stamp names the package it came from.
if [[ ! -f $out/kernel.stamp ]] || [[ $(cat "$out/kernel.stamp") != "$deb" ]]; then
  rm -rf "$out/kernel"
  dpkg-deb -x "$deb" "$out/kernel"
  echo "$deb" > "$out/kernel.stamp"
fi
cp "$(find "$out/kernel/boot" -name 'vmlinuz-*' | head -n 1)" "$out/vmlinuz"
modules=$(find "$out/kernel/lib/modules" -mindepth 1 -maxdepth 1 -type d | head -n 1)

root=$out/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp,lib/modules}
# root, and an unprivileged user for the refusal scenario.
printf 'root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' > "$root/etc/group"
cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
  [[ -e $root/bin/$applet ]] || ln -s busybox "$root/bin/$applet"
done
# i2c-i801 needs i2c-smbus; i2c-dev gives user space the adapter's /dev/i2c-N.
for module in i2c-smbus i2c-i801 i2c-dev; do
  cp "$(find "$modules" -name "$module.ko" | head -n 1)" "$root/lib/modules/"
done
objcopy --strip-all "$program" "$root/bin/ipmi-guest"
objcopy --strip-all "$tool" "$root/bin/ipmi-smm"
# The tool's example platforms, for ipmi-smm --hw --platform in the guest.
mkdir -p "$root/examples"
cp "$here/../../examples/"*.toml "$root/examples/" 2>/dev/null || true
cp "$here/init.sh" "$root/init"
cp "$scenarios" "$root/scenarios.sh"
chmod +x "$root/init" "$root/scenarios.sh"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 > "$out/initramfs.gz")
echo "$out/vmlinuz $out/initramfs.gz"
