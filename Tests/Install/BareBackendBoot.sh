#!/usr/bin/env bash
# Builds the bare backend (EXAMPLE_DIR, examples/bare-backend or its installed copy)
# against the core installed in PREFIX (through find_package), checks that it is a
# static program linked with -nostdlib that defines every allowed symbol, boots it,
# and compares its debug lines with the host platform's default boot (the tool): the
# same lines in the same order, apart from the RTC's time (the six GetTimeFromCmos
# values and the Set SEL Time request's data bytes).
#
#   BareBackendBoot.sh EXAMPLE_DIR PREFIX WORK_DIR CXX TOOL
set -euo pipefail
example_dir=$1 prefix=$2 work=$3 cxx=$4 tool=$5

rm -rf "$work"
mkdir -p "$work"
cmake -S "$example_dir" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --verbose >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
program=$work/build/bare-backend

link_line=$(grep -E -- "-o bare-backend( |$)" "$work/build.log" || true)
if [[ $link_line != *-nostdlib* || $link_line != *-static* ]]; then
  echo "the link line lacks -nostdlib or -static: $link_line" >&2
  exit 1
fi
if ldd "$program" >/dev/null 2>&1; then
  echo "ldd finds dynamic dependencies:" >&2
  ldd "$program" >&2
  exit 1
fi
# It defines every symbol of the list itself, not only those the core uses today.
missing=$(grep -v '^#' "$prefix/share/IpmiInterfaceSmm/CoreAllowedSymbols.txt" | sort |
  comm -23 - <(nm --defined-only "$program" | awk '{ print $3 }' | sort -u))
if [[ -n $missing ]]; then
  echo "the bare backend does not define: $missing" >&2
  exit 1
fi
echo "link: $link_line"
echo "ldd: $(ldd "$program" 2>&1 || true)"

status=0
"$program" >"$work/bare.txt" || status=$?
if [[ $status -ne 0 ]]; then
  echo "the bare backend's boot failed (exit $status):" >&2
  cat "$work/bare.txt" >&2
  exit 1
fi
# The tool's boot: the debug lines, one empty line, then the summary from "Boot".
"$tool" boot >"$work/host-full.txt"
awk '/^Boot +/ { exit } { print }' "$work/host-full.txt" | sed '$ { /^$/d }' >"$work/host.txt"

mask() {
  sed -E -e 's/^(\[IpmiSyncSelTimeLib\] GetTimeFromCmos [A-Za-z]+: )[0-9]+$/\1<rtc>/' \
         -e '/^  Request \(28, 49\)$/,/^    Data +:/ s/^(    Data +: ).*/\1<rtc>/' "$1"
}
mask "$work/host.txt" >"$work/host.masked"
mask "$work/bare.txt" >"$work/bare.masked"

for side in host bare; do
  if ! grep -q "InitialIpmiInterfaceContent Success" "$work/$side.masked"; then
    echo "the $side boot did not reach the end of the bring-up" >&2
    cat "$work/$side.txt" >&2
    exit 1
  fi
done
if ! diff -u "$work/host.masked" "$work/bare.masked"; then
  echo "the bare backend's debug lines differ from the host platform's (- host, + bare)" >&2
  exit 1
fi
echo "$(wc -l <"$work/bare.masked") debug lines, the same on both backends apart from the RTC's time"
