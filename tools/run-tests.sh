#!/usr/bin/env bash
# Builds the whole project (plug-in, VST3 module, tools, tests) with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs every
# test there, with leak detection. Then builds the Release configuration in
# build/ with the benchmarks and runs what only a plain build can show: the
# model runtime's tests as users run the code (-O3, and the widest models,
# too slow under the sanitizers) and the JUCE tests once more as the plug-in
# is shipped: -O3 fuses and reorders arithmetic differently, and the tests
# that count heap calls ("Allocat" in their names) only see the C allocator
# there, since the sanitizers own it; so do the VST3 host's tests that count
# the plug-in's heap calls on the audio thread. The VST3 host's test of the
# audio thread's page faults ("Faults") runs there again, as the plug-in
# ships.
set -euo pipefail
usage="usage: tools/run-tests.sh   (builds everything and runs every test; no arguments)"
case "$#:${1-}" in
  0:) ;;
  1:-h | 1:--help) echo "$usage"; exit 0 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Also for the build: test discovery runs the test binaries.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
xvfb-run -a ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs" --target nam_tests korvane_tests korvane_vst3host nam_bench engine_bench editor_bench host_bench
export MALLOC_PERTURB_=${MALLOC_PERTURB_:-165}
ctest --test-dir build --output-on-failure -j "$jobs" -L '^nam$'
# The snapshot tool's run stays with the sanitizers: its target is not built here.
xvfb-run -a ctest --test-dir build --output-on-failure -j "$jobs" -L '^juce$' -E '^SnapshotTool\.'
xvfb-run -a ctest --test-dir build --output-on-failure -j "$jobs" -L '^vst3$' -R 'Allocations|Faults'
