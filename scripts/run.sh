#!/usr/bin/env bash
# The main job: autoconfig_tool against an emulated system.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/autoconfig_tool ]; then
  exec build/autoconfig_tool "$@"
fi
echo "autoconfig_tool does not exist yet: the library is built (build/libwmtk.so), the tool is later work."
