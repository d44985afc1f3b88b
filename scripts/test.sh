#!/usr/bin/env bash
# Builds and runs every test: the plain build (optimised as a release is, -O3, so that the warnings
# only optimisation brings out stay fixed), a compile check of the benchmarks, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and short fuzz runs of the parsers of device and
# file input. Everything it reads and writes lies inside the checkout.
#
# A compiler cache is used when one is installed (ccache; CCACHE_DISABLE=1 turns it off). Each
# phase prints its wall time, and the run ends with a summary: each phase with its time, the test
# cases passed in each tree and the fuzz targets run (also when a phase fails: then it names it).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# LLVM's linker when it is installed: it links the test programs in about half the time.
if command -v ld.lld >/dev/null 2>&1; then
  launcher+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
# Ninja, when it is installed, for a tree not configured yet (a configured tree keeps its generator).
generator() {
  if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    echo Ninja
  fi
}
configure() {
  local dir=$1
  shift
  local gen
  gen=$(generator "$dir")
  cmake -S . -B "$dir" ${gen:+-G "$gen"} "$@" "${launcher[@]}" >/dev/null
}
# Each test program runs as a few shard processes rather than one process per test (see
# WMTK_TEST_SHARDS in tests/CMakeLists.txt): two per core, at least four, to keep the cores busy.
# Each test program is compiled in batches of eight of its files (WMTK_TEST_UNITY).
shards=$((jobs * 2))
[ "$shards" -ge 4 ] || shards=4
phase_start=$SECONDS
run_start=$SECONDS
summary=()
current="plain build"
phase() {
  echo "== $1 took $((SECONDS - phase_start)) s"
  summary+=("$(printf '%-16s %5d s' "$1" $((SECONDS - phase_start)))${2:+  $2}")
  phase_start=$SECONDS
  current=${3:-}
}
# The "N% tests passed, F tests failed out of T" line of a ctest log.
passed() { grep -E 'tests passed, [0-9]+ tests? failed out of' "$1" | tail -n 1 || true; }
print_summary() {
  local status=$?
  echo
  echo "== summary"
  local line
  for line in "${summary[@]}"; do echo "  $line"; done
  if [ "$status" -ne 0 ]; then
    echo "  FAILED during the $current phase after $((SECONDS - phase_start)) s (exit status $status)"
    case $current in
      "plain tests") echo "  $(passed build/ctest.log)" ;;
      "sanitizer tests") echo "  $(passed build-asan/ctest.log)" ;;
    esac
  fi
  echo "  total            $((SECONDS - run_start)) s"
}
trap print_summary EXIT

# Layout first, before anything is built: every C and C++ file as .clang-format lays it out (the
# check says so and passes where clang-format is not installed).
scripts/check_format.sh
phase "layout check"

# Plain tree: the library, tools, tests and fuzz replays at -O3; the benchmarks compiled, not linked.
configure build -DCMAKE_BUILD_TYPE=Release -DWMTK_WERROR=ON -DWMTK_REQUIRE_TEST_DATA=ON \
  -DWMTK_BUILD_BENCH=ON -DWMTK_BENCH_COMPILE_ONLY=ON -DWMTK_TEST_SHARDS="$shards" -DWMTK_TEST_UNITY=8
cmake --build build -j"$jobs"
# Configuring an unchanged tree again rebuilds nothing: the library keeps its file.
touch build/configured-again.marker
cmake -S . -B build >/dev/null
cmake --build build -j"$jobs" >/dev/null
if [ build/libwmtk.so.1 -nt build/configured-again.marker ]; then
  echo "configuring an unchanged tree again relinked the library" >&2
  exit 1
fi
phase "plain build" "" "plain tests"
ctest --test-dir build -j"$jobs" --output-on-failure 2>&1 | tee build/ctest.log
phase "plain tests" "$(passed build/ctest.log)" "sanitizer build"

# Sanitizer tree without optimisation (line tables only: enough for the sanitizers' reports). At -O1,
# GCC 12 under AddressSanitizer reports std::regex internals as maybe-uninitialized.
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DWMTK_WERROR=ON -DWMTK_SANITIZE=ON -DWMTK_BUILD_BENCH=OFF -DWMTK_TEST_SHARDS="$shards" -DWMTK_TEST_UNITY=8
cmake --build build-asan -j"$jobs"
phase "sanitizer build" "" "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure 2>&1 | tee build-asan/ctest.log
phase "sanitizer tests" "$(passed build-asan/ctest.log)" "fuzz build"

if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWMTK_WERROR=ON -DWMTK_FUZZ=ON
  cmake --build build-fuzz -j"$jobs"
  phase "fuzz build" "" "fuzz runs"
  # Each target runs a fixed number of inputs (fuzz/ci_runs.txt) from a fixed seed, so a commit
  # always gives the same answer; the open-ended, randomly seeded runs are in fuzz/README.md.
  seed=1
  # The fuzzer learns from the values the target compares, addresses among them (the compiler turns
  # many loops into comparisons of pointers), so every address must be the same from run to run:
  # - no address-space randomisation, where the system allows it;
  # - one thread: every thread takes memory from the allocator as it starts (the sanitizer asks the
  #   C library for its stack), at a moment that varies, which moves the target's heap objects. The
  #   BLAS library loaded with the kit keeps to the calling thread (it would start one per core),
  #   and libFuzzer's memory watch, a thread, stays off (-rss_limit_mb=0, in fuzz_one);
  # - a fixed environment, not the caller's: the stack starts lower the more the environment holds.
  norandom=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
  export FUZZ_NORANDOM="${norandom[*]}"
  # One fuzzer per core at a time. The corpus is copied into a folder of the build tree, and crash
  # and leak artifacts go there too, never into the checkout's sources; so do the targets' scratch
  # files (they write them in TMPDIR, given relative to the checkout, from which they run, so that
  # the environment does not depend on where the checkout lies).
  mkdir -p build-fuzz/tmp
  fuzz_one() {
    fuzzer=$1
    seed=$2
    name=$(basename "$fuzzer")
    name=${name#fuzz_}
    runs=$(awk -v target="$name" '$1 == target { print $2 }' fuzz/ci_runs.txt)
    if [ -z "$runs" ]; then
      printf 'fuzzing %s failed: no run count for it in fuzz/ci_runs.txt\n' "$name"
      return 1
    fi
    work="build-fuzz/work/$name"
    artifacts="build-fuzz/artifacts/$name"
    rm -rf "$work"
    mkdir -p "$work" "$artifacts"
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
    # PATH only for the sanitizers' symbolizer.
    environment=(env -i PATH=/usr/local/bin:/usr/bin:/bin TMPDIR=build-fuzz/tmp OPENBLAS_NUM_THREADS=1)
    # Without the memory watch, a single allocation above 2 GB still ends the run (-malloc_limit_mb),
    # and the allocator is never purged (without the watch libFuzzer would do so every second).
    # Nor are newly covered functions named: naming one symbolizes it with its source path, in
    # strings of the fuzzer's own heap, so a checkout elsewhere would move the target's objects.
    options=(-rss_limit_mb=0 -malloc_limit_mb=2048 -purge_allocator_interval=-1 -print_funcs=0)
    # The HDF5 library asks for impossible allocations and leaks inside its metadata cache when a
    # corrupt file makes it give up half way; neither is the kit's to fix. So for the HDF5 target a
    # failed allocation returns null (which HDF5 reports as an error) instead of ending the run, and
    # leaks are looked for neither after each input nor at exit; everything else (overflows, use
    # after free, crashes) still counts.
    if [ "$name" = hdf5_recordings ]; then
      environment+=(ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0)
      options+=(-detect_leaks=0)
    fi
    # shellcheck disable=SC2086 # FUZZ_NORANDOM is a command and its arguments, or nothing
    if ! out=$($FUZZ_NORANDOM "${environment[@]}" "$fuzzer" -seed="$seed" -runs="$runs" -reload=0 -print_final_stats=0 \
      -artifact_prefix="$artifacts/" "${options[@]}" "$work" 2>&1); then
      printf 'fuzzing %s failed:\n%s\n' "$name" "$out" | tail -n 40
      return 1
    fi
    # libFuzzer's last status line, without the figures that depend on the machine (speed, memory):
    # the same for every run of one commit.
    printf 'fuzzed %s: %s\n' "$name" \
      "$(printf '%s\n' "$out" | grep -E '^#[0-9]+[[:space:]]+DONE' | tail -n 1 | sed -E 's/[[:space:]]+(lim|exec\/s|rss):.*//')"
  }
  export -f fuzz_one
  find build-fuzz/fuzz -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x -print0 | sort -z |
    xargs -0 -r -n 1 -P "$jobs" bash -c 'fuzz_one "$0" '"$seed" 2>&1 | tee build-fuzz/fuzz.log
  phase "fuzz runs" "$(grep -c '^fuzzed ' build-fuzz/fuzz.log) fuzz targets run from seed ${seed}"
else
  summary+=("fuzzing          skipped: clang++ is not installed")
fi
