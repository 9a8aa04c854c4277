#!/usr/bin/env bash
# Builds both targets and runs every test: Linux natively, Linux under AddressSanitizer and
# UndefinedBehaviorSanitizer, and Windows (mingw-w64) under Wine; then a short run of every fuzz
# target (./fuzz.sh, KORVEL_FUZZ_SECONDS each, 5). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
korvel_install_packages
jobs=$(korvel_jobs)
status=0

echo "== layer check"
scripts/check_layers.sh || status=1
echo "== set-up script check"
scripts/setup_test.sh || status=1

run_ctest() {  # run_ctest DIR LABEL
  echo "== $2 tests"
  (cd "$1" && ctest --output-on-failure -j "$jobs") || status=1
}

echo "== linux build"
korvel_configure build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$jobs"
run_ctest build/linux linux

echo "== windows build"
korvel_configure build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake"
cmake --build build/windows -j "$jobs"
korvel_start_xvfb || status=1  # message boxes and dialogs under Wine need a display
korvel_start_wine "$PWD/build/windows/wineprefix" || true
# Wine's services start with the first client and outlive it under the persistent server. Started
# by a test, they would hold ctest's output pipe open and ctest would wait for it forever; started
# here, they hold nothing of ctest's. (This also creates the prefix when it is missing.)
cmake/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'korvel_stop_wine; korvel_stop_xvfb' EXIT
# cmake/wine-run.sh creates the prefix on the first test start (once, under a lock).
run_ctest build/windows windows
echo "== a linux and a windows process sharing one table"
scripts/cross_share_test.sh || status=1
korvel_stop_wine
korvel_stop_xvfb

echo "== linux sanitizer build"
korvel_configure build/linux-asan -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON
cmake --build build/linux-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/linux-asan sanitizer

echo "== fuzz targets, a short run each"
./fuzz.sh "${KORVEL_FUZZ_SECONDS:-5}" || status=1

if [ $status -eq 0 ]; then echo "All test runs passed."; else echo "Some tests FAILED."; fi
exit $status
