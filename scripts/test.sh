#!/usr/bin/env bash
# Builds and runs every test: the plain build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and short fuzz runs of the parsers of device and file input.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWMTK_WERROR=ON -DWMTK_REQUIRE_TEST_DATA=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWMTK_WERROR=ON -DWMTK_SANITIZE=ON -DWMTK_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure

if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWMTK_WERROR=ON -DWMTK_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j"$jobs"
  seconds=${WMTK_FUZZ_SECONDS:-5}
  for fuzzer in build-fuzz/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer"); name=${name#fuzz_}
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
    # Crash and leak artifacts go to the build tree, never into the checkout.
    artifacts="build-fuzz/artifacts/$name"
    mkdir -p "$artifacts"
    echo "fuzzing $name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$artifacts/" "$work" 2>&1 | tail -n 3
    rm -rf "$work"
  done
fi
