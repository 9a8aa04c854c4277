#!/usr/bin/env bash
# Builds the Linux target and runs the main job: the report registration program addreport on a
# demo reports table. korvel creates and fills the table, a demo registry hive names its folder,
# addreport adds the report once (a second run finds it there), and korvel shows and verifies it.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
korvel_install_packages
korvel_configure build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$(korvel_jobs)" --target korvel addreport
korvel=build/linux/cli/korvel
addreport=build/linux/tool/addreport
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/data"
echo "== create $demo/data/Reports"
"$korvel" create "$demo/data/Reports" --schema scripts/demo/reports.schema.json
echo "== import the demo rows"
"$korvel" import "$demo/data/Reports" scripts/demo/reports.csv
echo "== a registry hive naming the data folder ($demo/user.reg)"
cat >"$demo/user.reg" <<HIVE
WINE REGISTRY Version 2

[Software\\\\Brannix\\\\DataPath] 1700000000
"LocPath"="$PWD/$demo/data"
"NetPath"="//server/share/data"
"Mode"="Local"
HIVE
cat "$demo/user.reg"
export KORVEL_REGISTRY_HIVE="$PWD/$demo/user.reg"
echo "== addreport"
"$addreport"
echo "== the table"
"$korvel" dump "$demo/data/Reports"
echo "== addreport again: the report is there already"
"$addreport"
echo "== rows: $("$korvel" count "$demo/data/Reports")"
echo "== verify"
"$korvel" verify "$demo/data/Reports"
