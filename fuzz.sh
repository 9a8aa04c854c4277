#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, with AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for a time budget.
#
#   ./fuzz.sh [SECONDS] [TARGET...]   run every target (or those named) SECONDS each (default 60)
#   ./fuzz.sh --seeds                 write the seed corpora of testing/fuzz/corpus anew
#
# Each target starts from its seed corpus, testing/fuzz/corpus/TARGET (kept in the repository and
# made by the target itself: see testing/fuzz_target.h), and keeps the inputs it finds in
# build/fuzz/corpus/TARGET for the next run. A crash, a sanitizer report, a leak, an input that
# runs longer than KORVEL_FUZZ_TIMEOUT seconds (10) or a fault a target checks fails the target;
# the input is saved in build/fuzz/artifacts/TARGET/ and the log in build/fuzz/logs/TARGET.log.
# Prints the executions and seconds of every target; exits non-zero when one failed.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
korvel_install_packages

korvel_configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build/fuzz -j "$(korvel_jobs)" --target korvel_fuzz_targets
fuzzers=build/fuzz/fuzzers
all_targets=($(cd "$fuzzers" && ls))

# The targets' scratch folders (their tables) live in memory where the machine has it.
export KORVEL_TEST_TMP
KORVEL_TEST_TMP=$(mktemp -d /dev/shm/korvel-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$KORVEL_TEST_TMP"' EXIT

if [ "${1:-}" = --seeds ]; then
  for t in "${all_targets[@]}"; do
    rm -rf "testing/fuzz/corpus/$t"
    KORVEL_FUZZ_SEEDS="$PWD/testing/fuzz/corpus/$t" "$fuzzers/$t"
    echo "$t: $(ls "testing/fuzz/corpus/$t" | wc -l) seeds"
  done
  exit 0
fi

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
mkdir -p build/fuzz/logs
status=0
summary=""
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t" "build/fuzz/artifacts/$t"
  log=build/fuzz/logs/$t.log
  seeds=testing/fuzz/corpus/$t
  [ -d "$seeds" ] || { echo "$t: no seed corpus in $seeds" >&2; status=1; continue; }
  echo "== fuzzing $t for $seconds s"
  result=passed
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$fuzzers/$t" "build/fuzz/corpus/$t" "$seeds" -max_total_time="$seconds" \
    -timeout="${KORVEL_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$t/" >"$log" 2>&1 || { result=FAILED; status=1; }
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  line="$t: $result, ${execs:-?} executions in ${took:-?} s"
  echo "$line"
  summary+="$line"$'\n'
  if [ $result = FAILED ]; then
    grep -E '^(==[0-9]+==ERROR|SUMMARY|FUZZ FAULT|.*runtime error)' "$log" | head -5 || true
    echo "(log: $log; input: build/fuzz/artifacts/$t/)"
  fi
done
echo "== fuzzing summary"
printf '%s' "$summary"
exit $status
