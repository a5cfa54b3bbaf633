#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project twice (plain and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both;
# then the concurrency test under ThreadSanitizer, a short run of each fuzz
# harness (clang, libFuzzer), which fails on a finding in our code, and the
# Windows x64 DLL cross-built and tested under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF

jobs=$(nproc)
echo "== tests =="
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== the concurrency test under ThreadSanitizer =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE_THREAD=ON \
  -DKORVANE_BUILD_BENCH=OFF -DKORVANE_BUILD_PROGRAMS=OFF >/dev/null
cmake --build build-tsan --target robustness_tests
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1" \
  build-tsan/bin/robustness_tests --gtest_filter='Concurrency.*'

echo "== fuzz harnesses, a short run each =="
fuzz/run.sh 25 --smoke

echo "== the Windows DLL: cross-built, its tests under Wine =="
scripts/build-windows.sh
scripts/test-windows.sh
