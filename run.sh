#!/usr/bin/env bash
# Builds the Linux target and runs the main job on a demo table.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
korvel_install_packages
korvel_configure build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$(korvel_jobs)"
echo "Built in build/linux:"
find build/linux -maxdepth 3 -type f -perm -u+x \( -name 'korvel' -o -name 'addreport' -o -name '*_test' \) | sort
