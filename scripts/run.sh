#!/usr/bin/env bash
# The main job: autoconfig_tool on emulated systems. Builds the library, the tool and the
# preloadable emulator (a normal build, no sanitizers), then runs the tool with the emulator
# preloaded on a first-generation system (2 access points, 5 docked sensors) and on a configured
# second-generation system (2 access points, 4 sensors) from tests/emulator/, and shows its output.
# Arguments are passed to the tool (channel, --odr rate, --rapid).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target autoconfig_tool wmtk_usb_emulator_preload
preload="$root/build/emulator/libwmtk_usb_emulator.so"
tool="$root/build/autoconfig_tool"

scenes=(v1_2ap_5sensors v2_configured_2ap_4sensors)
summary=()
failed=0
for scene in "${scenes[@]}"; do
  # Each run in its own directory: the tool writes its context image and queue files there.
  work="$root/build/run/$scene"
  rm -rf "$work" && mkdir -p "$work"
  devices=$(tr -d '\n' < "tests/emulator/$scene.devices")
  echo "==== autoconfig_tool on $scene: WMTK_EMULATOR_DEVICES=\"$devices\" ===="
  set +e
  (cd "$work" && WMTK_EMULATOR_DEVICES="$devices" LD_PRELOAD="$preload" "$tool" "$@") | tee "$work/output.txt"
  status=${PIPESTATUS[0]}
  set -e
  ids=$(sed -n '/^Device ID List is:/,/^[^ ]/{/^  [0-9]/p}' "$work/output.txt" | tr -d ' ' | paste -sd' ' -)
  summary+=("$scene: exit status $status, sensors: ${ids:-none}, image: $(stat -c %s "$work/wmtk_context_dump.dat" 2>/dev/null || echo none) bytes")
  [ "$status" -eq 0 ] || failed=1
done
echo "==== summary ===="
printf '%s\n' "${summary[@]}"
exit "$failed"
