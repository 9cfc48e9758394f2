#!/usr/bin/env bash
# Builds the Debian packages of build BUILD_DIR with CPack, unpacks them into a
# scratch root, checks what each holds, builds and boots the bare backend from the
# development package's own copy against that root (compared with the packaged
# tool's boot), and builds and runs a scratch host program on the host package.
#
#   DebianPackages.sh BUILD_DIR SOURCE_DIR WORK_DIR CXX
set -euo pipefail
build=$1 source_dir=$2 work=$3 cxx=$4

rm -rf "$work"
mkdir -p "$work/packages" "$work/root"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }

declare -A expected=(
  [ipmi-smm]="usr/bin/ipmi-smm usr/share/ipmi-smm/examples/kcs.toml usr/share/doc/IpmiInterfaceSmm/tool.md"
  [libipmiinterfacesmm-dev]="usr/lib/libIpmiCoreFreestanding.a usr/lib/libIpmiCoreFreestandingO2.a
    usr/include/IpmiInterfaceSmm/IpmiInterface.h usr/share/IpmiInterfaceSmm/CoreAllowedSymbols.txt
    usr/lib/cmake/IpmiInterfaceSmm/IpmiInterfaceSmmConfig.cmake usr/lib/pkgconfig/IpmiInterfaceSmm.pc
    usr/share/IpmiInterfaceSmm/examples/bare-backend/Main.cpp"
  [libipmiinterfacesmm-host-dev]="usr/lib/libIpmiPlatform.a usr/lib/libIpmiLoader.a
    usr/include/IpmiInterfaceSmm/Platform/HostPlatform.h
    usr/lib/cmake/IpmiInterfaceSmm/IpmiInterfaceSmmHostTargets.cmake"
)
for package in "${!expected[@]}"; do
  deb=$(ls "$work/packages/${package}"_*.deb 2>/dev/null || true)
  if [[ -z $deb ]]; then
    echo "no package $package:" >&2
    ls "$work/packages" >&2
    exit 1
  fi
  [[ $(dpkg-deb --field "$deb" Package) == "$package" ]] || { echo "$deb is not $package" >&2; exit 1; }
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$work/$package.files"
  for file in ${expected[$package]}; do
    grep -qx "$file" "$work/$package.files" || { echo "$package lacks $file" >&2; exit 1; }
  done
  dpkg-deb -x "$deb" "$work/root"
  echo "$package: $(wc -l <"$work/$package.files") entries, $(dpkg-deb --field "$deb" Depends)"
done
# The core's package holds nothing of the host side.
if grep -E "Platform/|Simulator/|Loader/|libIpmiPlatform|bin/" "$work/libipmiinterfacesmm-dev.files"; then
  echo "the core's development package holds host parts" >&2
  exit 1
fi

# pkg-config finds the packaged core where the package put it.
libs=$(PKG_CONFIG_PATH="$work/root/usr/lib/pkgconfig" pkg-config --libs IpmiInterfaceSmm)
library=$(sed -E 's/.*-L([^ ]+) .*/\1/' <<<"$libs")/libIpmiCoreFreestanding.a
[[ -f $library ]] || { echo "pkg-config points at $libs, which has no core library" >&2; exit 1; }

bash "$source_dir/Tests/Install/BareBackendBoot.sh" "$work/root/usr/share/IpmiInterfaceSmm/examples/bare-backend" \
  "$work/root/usr" "$work/bare" "$cxx" "$work/root/usr/bin/ipmi-smm"

cmake -S "$source_dir/Tests/Install/HostConsumer" -B "$work/host" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$work/root/usr" >"$work/host-configure.log" 2>&1 || { cat "$work/host-configure.log"; exit 1; }
cmake --build "$work/host" >"$work/host-build.log" 2>&1 || { cat "$work/host-build.log"; exit 1; }
"$work/host/host-consumer"
