#!/usr/bin/env bash
# Builds the benchmark (Release, -O2, no sanitizers) in build/bench and runs it: every workload on
# the engine and on SQLite, printed as a table of time ratios and peak memory. Arguments go to
# korvel_bench (--rows N, --workload NAME, --dir DIR; --help lists the workloads). Not part of
# ./test.sh, which runs only the benchmark's smoke test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
korvel_install_packages
korvel_configure build/bench -DCMAKE_BUILD_TYPE=Release -DKORVEL_SANITIZE=OFF \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
cmake --build build/bench --target korvel_bench -j "$(korvel_jobs)"
mkdir -p build/bench/data
exec build/bench/bench/korvel_bench --dir build/bench/data "$@"
