#!/bin/sh
# Installs the built kit into a temporary prefix and runs what it installs for a user without a
# build tree: bin/autoconfig_tool, with the preloadable emulator installed beside the library, on
# an emulated system. Usage: check_installed_tool.sh <build dir> <device set file>
set -eu
build=$1
devices=$(tr -d '\n' <"$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
tool=$prefix/bin/autoconfig_tool
[ -x "$tool" ] || { echo "bin/autoconfig_tool not installed"; exit 1; }
lib=$(find "$prefix" -name 'libwmtk.so.1' | head -n 1)
libdir=$(dirname "$lib")
preload=$libdir/libwmtk_usb_emulator.so
[ -f "$preload" ] || { echo "libwmtk_usb_emulator.so not installed beside libwmtk.so.1"; exit 1; }
for doc in guide.md emulator/README.md; do
  [ -f "$prefix/share/doc/wmtk/$doc" ] || { echo "share/doc/wmtk/$doc is not installed"; exit 1; }
done

# The installed tool finds the installed library, not the build tree's.
loaded=$(ldd "$tool" | awk '$1 == "libwmtk.so.1" { print $3 }')
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$lib")" ] \
  || { ldd "$tool"; echo "the tool does not load its prefix's library"; exit 1; }

"$tool" --help >"$work/help.txt"
grep -q '^Usage: autoconfig_tool' "$work/help.txt" || { echo "no usage from --help"; exit 1; }

mkdir "$work/run"
cd "$work/run"
status=0
WMTK_EMULATOR_DEVICES="$devices" LD_PRELOAD="$preload" "$tool" >"$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^Successfully dumped context to disk' "$work/run.log"; then
  tail -n 40 "$work/run.log"
  echo "the installed tool on the installed emulator ended with $status"
  exit 1
fi
echo "installed tool configured the emulated system (exit 0) and saved its image"
