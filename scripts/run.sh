#!/usr/bin/env bash
# The main job: autoconfig_tool on emulated systems, then a program that streams. Builds the
# library, the tool, the preloadable emulator and the streaming example (a normal build, no
# sanitizers), then runs the tool with the emulator preloaded on a first-generation system (2 access
# points, 5 docked sensors) and on a configured second-generation system (2 access points, 4
# sensors) from tests/emulator/, and the streaming example on both systems.
#
# Every run keeps its whole output (the kit logs at DEBUG level by default, thousands of lines) in
# build/run/<system>/output.txt; the terminal shows the tool's own lines, the configured ids, a few
# streamed samples and a summary. Arguments are passed to the tool (channel, --odr rate, --rapid).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(autoconfig_tool wmtk_usb_emulator_preload)
# The streaming example, when the tree has one.
stream_target=stream_sets
stream_program="$root/build/examples/$stream_target"
have_stream=0
if [ -f "examples/$stream_target.c" ]; then
  targets+=("$stream_target")
  have_stream=1
fi
echo "building ${targets[*]} (log: build/run-build.log)"
cmake --build build -j"$(nproc)" --target "${targets[@]}" >build/run-build.log 2>&1 \
  || { tail -n 40 build/run-build.log; echo "build failed (whole log: build/run-build.log)"; exit 1; }
preload="$root/build/emulator/libwmtk_usb_emulator.so"
tool="$root/build/autoconfig_tool"

# The lines autoconfig_tool prints itself; everything else on its output is the kit's log.
tool_lines='^(Autoconfiguring access point|Unable to open access points|Autoconfigure failed|Error getting device ID list|Device ID List is:|  [0-9]+$|Failed to persist context|Successfully dumped context|autoconfig_tool: |Usage: )'

summary=()
failed=0

# run_system <name> <device set file> <command...>: runs the command in build/run/<name>/ with the
# emulator preloaded on the device set; the whole output goes to output.txt there. Sets $status.
run_system() {
  local name=$1 devices_file=$2
  shift 2
  work="$root/build/run/$name"
  rm -rf "$work" && mkdir -p "$work"
  local devices
  devices=$(tr -d '\n' <"$devices_file")
  echo "==== $name: WMTK_EMULATOR_DEVICES=\"$devices\" $(basename "$1")${2:+ ${*:2}}"
  set +e
  (cd "$work" && WMTK_EMULATOR_DEVICES="$devices" LD_PRELOAD="$preload" "$@") >"$work/output.txt" 2>&1
  status=$?
  set -e
  # Line ends as the devices send them (\r) are dropped from what is shown.
  tr -d '\r' <"$work/output.txt" >"$work/output.shown"
}

for scene in v1_2ap_5sensors v2_configured_2ap_4sensors; do
  run_system "$scene" "tests/emulator/$scene.devices" "$tool" "$@"
  grep -E "$tool_lines" "$work/output.shown" || true
  echo "(whole output, $(wc -l <"$work/output.txt") lines: build/run/$scene/output.txt)"
  ids=$(sed -n '/^Device ID List is:/,/^[^ ]/{/^  [0-9]/p}' "$work/output.shown" | tr -d ' ' | paste -sd' ' -)
  summary+=("$scene: exit status $status, sensors: ${ids:-none}, image: $(stat -c %s "$work/wmtk_context_dump.dat" 2>/dev/null || echo none) bytes")
  [ "$status" -eq 0 ] || failed=1
  rm -f "$work/output.shown"
done

# Both systems stream: the streaming example, 30 s (its default) of synchronised sets on each, with
# its checks of what each sensor reports.
for scene in v1_2ap_5sensors v2_configured_2ap_4sensors; do
  name=${scene%%_*}_streaming
  if [ "$have_stream" -eq 0 ]; then
    summary+=("$name: no streaming example in this tree")
    continue
  fi
  run_system "$name" "tests/emulator/$scene.devices" "$stream_program"
  # What the example prints itself (each sensor's figures, the checks and the statistics), without
  # any line of the kit's log.
  grep -Ev '^[0-9]+:[A-Z]{3}: ' "$work/output.shown" | grep -Ev "^'?$" | head -n 40 || true
  echo "(whole output, $(wc -l <"$work/output.txt") lines: build/run/$name/output.txt)"
  sets=$(grep -m 1 -E '^[0-9]+ sets over ' "$work/output.shown" || true)
  verdict=$(grep -m 1 -E '^(all checks passed|FAILED)$' "$work/output.shown" || true)
  summary+=("$name: exit status $status, ${sets:-no sets}, ${verdict:-no verdict}")
  [ "$status" -eq 0 ] || failed=1
  rm -f "$work/output.shown"
done

echo "==== summary ===="
printf '%s\n' "${summary[@]}"
exit "$failed"
