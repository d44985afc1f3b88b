#!/bin/sh
# Installs the built kit into a temporary prefix and runs what it installs for a user without a
# build tree: bin/autoconfig_tool, with the preloadable emulator installed beside the library, on
# an emulated system; then the two example programs, compiled from their installed sources against
# the installed tree only: stream_sets on the emulator's default system and on every shipped scene
# (the *.devices files beside the given one), convert_recording on every installed sample
# recording. Both examples check what a user sees (gravity, field, temperature, pressure, rotation
# against the gyroscope) and exit non-zero naming the failed check. One system of each generation
# is streamed twice: the figures must be the same.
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
for doc in guide.md formats.md emulator/README.md examples/README.md examples/stream_sets.c \
  examples/convert_recording.c; do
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

# The examples as a user builds them: the installed sources, headers and library through pkg-config.
shared=$prefix/share/doc/wmtk/examples
export PKG_CONFIG_PATH="$libdir/pkgconfig"
for example in stream_sets convert_recording; do
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags wmtk) -o "$work/$example" "$shared/$example.c" \
    $(pkg-config --libs wmtk) -lm
done
failed=""
# Runs an example in a directory of its own; its figures go to the test's output.
run_example() {
  name=$1
  shift
  mkdir "$work/$name"
  start=$(date +%s)
  if (cd "$work/$name" && LD_LIBRARY_PATH="$libdir" "$@" >"$work/$name.log" 2>&1); then
    echo "== $name: passed ($(($(date +%s) - start)) s)"
    grep -E '^  |^[A-Z]+-[0-9]+:' "$work/$name.log" || true
  else
    echo "== $name: FAILED"
    grep -v '^  ' "$work/$name.log" | tail -n 20
    failed="$failed $name"
  fi
}
run_example default_system env LD_PRELOAD="$preload" "$work/stream_sets"
for scene in "$(dirname "$2")"/*.devices; do
  name=$(basename "$scene" .devices)
  set=$(tr -d '\n' <"$scene")
  if [ -z "$set" ]; then
    # A system without devices: the example names the missing access points.
    mkdir "$work/$name"
    (cd "$work/$name" && WMTK_EMULATOR_DEVICES="" LD_PRELOAD="$preload" LD_LIBRARY_PATH="$libdir" \
      "$work/stream_sets" >"$work/$name.log" 2>&1) && failed="$failed $name"
    grep -q 'open_all_access_points failed: 11' "$work/$name.log" || failed="$failed $name"
    echo "== $name: no access point, as expected"
    continue
  fi
  run_example "$name" env LD_PRELOAD="$preload" WMTK_EMULATOR_DEVICES="$set" "$work/stream_sets"
done
# The same system gives the same samples run after run: a second run of one system of each
# generation prints the same figures.
for name in v1_2ap_5sensors v2_configured_2ap_4sensors; do
  scene=$(dirname "$2")/$name.devices
  [ -f "$scene" ] && [ -f "$work/$name.log" ] || continue
  mkdir "$work/${name}_again"
  (cd "$work/${name}_again" && WMTK_EMULATOR_DEVICES="$(tr -d '\n' <"$scene")" LD_PRELOAD="$preload" \
    LD_LIBRARY_PATH="$libdir" "$work/stream_sets" >"$work/${name}_again.log" 2>&1) || true
  grep '^  ' "$work/$name.log" >"$work/$name.figures" || true
  grep '^  ' "$work/${name}_again.log" >"$work/${name}_again.figures" || true
  if [ -s "$work/$name.figures" ] && cmp -s "$work/$name.figures" "$work/${name}_again.figures"; then
    echo "== $name run again: the same figures"
  else
    echo "== $name run again: other figures"
    diff "$work/$name.figures" "$work/${name}_again.figures" | head -n 6
    failed="$failed ${name}_repeat"
  fi
done
found=0
for recording in "$shared"/data/*.raw; do
  [ -f "$recording" ] || continue
  found=$((found + 1))
  run_example "convert_$(basename "$recording" .raw)" "$work/convert_recording" "$recording" out.h5 out.csv
done
[ "$found" -gt 0 ] || failed="$failed no_sample_recording"
if [ -n "$failed" ]; then
  echo "examples failed on the installed tree:$failed"
  exit 1
fi
echo "the examples built against the installed tree passed their checks on every scene and recording"
