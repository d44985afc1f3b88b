#!/bin/sh
# Installs the built kit into a temporary prefix and runs what it installs for a user without a
# build tree: bin/autoconfig_tool, with the preloadable emulator installed beside the library, on
# an emulated system; then the two example programs, compiled from their sources against the
# installed tree only, streaming on emulated systems of both generations and converting a recording.
# Usage: check_installed_tool.sh <build dir> <device set file> <examples folder>
set -eu
build=$1
devices=$(tr -d '\n' <"$2")
examples=$3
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

# The examples as a user builds them: the installed headers and library through pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
for example in stream_sets convert_recording; do
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags wmtk) -o "$work/$example" "$examples/$example.c" \
    $(pkg-config --libs wmtk) -lm
done
run_example() {
  name=$1
  shift
  mkdir "$work/$name"
  if ! (cd "$work/$name" && LD_LIBRARY_PATH="$libdir" "$@" >"$work/$name.log" 2>&1); then
    tail -n 40 "$work/$name.log"
    echo "example run $name failed"
    exit 1
  fi
  tail -n 1 "$work/$name.log"
}
# A first-generation system of plain devices and the configured second-generation scene.
run_example stream_v1 env LD_PRELOAD="$preload" WMTK_EMULATOR_DEVICES="ap1*2;dock1*5" "$work/stream_sets" 10
run_example stream_v2 env LD_PRELOAD="$preload" WMTK_EMULATOR_DEVICES="$devices" "$work/stream_sets" 10
run_example convert "$work/convert_recording" "$examples/data/sample_v1.raw" sample_v1.h5 sample_v1.csv
echo "the examples built against the installed tree ran on the installed emulator"
