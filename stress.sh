#!/usr/bin/env bash
# Stress run: N Linux and M Windows (Wine) worker processes change one shared table for a while
# (append, modify, Blob save, delete and read, with filters on some cursors), each logging every
# change it made; then korvel verify must find the table clean and the table must hold exactly the
# logged changes. Prints the changes per second and the lock error counts.
#   ./stress.sh [--linux N] [--windows M] [--duration SECONDS] [--crash KILLS]
# Defaults 6, 2, 300. --crash KILLS instead runs the crash test (stress/crash_test.cpp) with KILLS
# kills on Linux and a quarter of them under Wine (M = 0: Linux only). Not part of ./test.sh.
set -uo pipefail
cd "$(dirname "$0")"
linux=6
windows=2
duration=300
crash=0
usage() { echo "usage: ./stress.sh [--linux N] [--windows M] [--duration SECONDS] [--crash KILLS]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --linux) linux=$2 ;;
    --windows) windows=$2 ;;
    --duration) duration=$2 ;;
    --crash) crash=$2 ;;
    *) usage ;;
  esac
  shift 2
done
source scripts/setup.sh
korvel_install_packages
jobs=$(korvel_jobs)

echo "== build"
korvel_configure build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$jobs" --target korvel korvel_stress stress_test || exit 1
if [ "$windows" -gt 0 ]; then
  korvel_configure build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake"
  cmake --build build/windows -j "$jobs" --target korvel_stress stress_test || exit 1
  korvel_start_wine "$PWD/build/windows/wineprefix" || true
  cmake/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1 || true
  trap korvel_stop_wine EXIT
fi
wine=cmake/wine-run.sh

if [ "$crash" -gt 0 ]; then
  status=0
  echo "== crash test, linux: $crash kills"
  KORVEL_CRASH_KILLS=$crash build/linux/stress/stress_test || status=1
  if [ "$windows" -gt 0 ]; then
    echo "== crash test, windows: $(( (crash + 3) / 4 )) kills"
    mkdir -p build/windows/crash-tmp
    KORVEL_CRASH_KILLS=$(( (crash + 3) / 4 )) KORVEL_TEST_TMP="Z:$PWD/build/windows/crash-tmp" \
      "$wine" build/windows/stress/stress_test.exe || status=1
  fi
  exit $status
fi

dir=$(mktemp -d "$PWD/build/stress.XXXXXX")
stress=build/linux/stress/korvel_stress
"$stress" create "$dir/T" || exit 1
echo "== $linux linux and $windows windows workers for $duration s on $dir/T"
pids=()
for i in $(seq 1 $((linux + windows))); do
  filtered=$([ $((i % 2)) -eq 1 ] && echo --filtered)
  if [ "$i" -le "$linux" ]; then
    "$stress" work "$dir/T" "$i" "$duration" "$dir/w$i.log" "$RANDOM$i" $filtered \
      > "$dir/w$i.out" 2>&1 &
  else
    "$wine" build/windows/stress/korvel_stress.exe work "Z:$dir/T" "$i" "$duration" \
      "Z:$dir/w$i.log" "$RANDOM$i" $filtered > "$dir/w$i.out" 2>&1 &
  fi
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "worker $((i + 1)) FAILED"; failed=1; }
done
cat "$dir"/w*.out | tr -d '\r'

echo "== verify and check"
build/linux/cli/korvel verify "$dir/T" > "$dir/verify.out" 2>&1 || { cat "$dir/verify.out"; failed=1; }
tail -n 3 "$dir/verify.out"
"$stress" check "$dir/T" "$dir"/w*.log || failed=1
cat "$dir"/w*.out | tr -d '\r' | awk -v seconds="$duration" '
  /^worker [0-9]+: [0-9]+ changes/ { changes += $3; reads += $5; locks += $7; conflicts += $10 }
  END { printf "total: %d changes (%.1f per second), %d reads, %d lock errors, %d read conflicts\n",
        changes, changes / seconds, reads, locks, conflicts }'
if [ $failed -eq 0 ]; then
  echo "stress: passed"
  rm -rf "$dir"
else
  echo "stress: FAILED (files kept in $dir)"
fi
exit $failed
