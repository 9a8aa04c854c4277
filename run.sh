#!/usr/bin/env bash
# Builds the Linux target and runs the main job on a demo table: a reports table like the host
# application's is created, filled, changed and read back through the engine with korvel.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
korvel_install_packages
korvel_configure build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$(korvel_jobs)" --target korvel
korvel=build/linux/cli/korvel
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
echo "== create $demo/Reports"
"$korvel" create "$demo/Reports" --schema scripts/demo/reports.schema.json
echo "== import the demo rows"
"$korvel" import "$demo/Reports" scripts/demo/reports.csv
echo "== add the law contract report"
"$korvel" insert "$demo/Reports" '{"ReportNo": 7, "ReportOrd": 8, "RptFile": "TVKLaw03.rtm",
  "RepTitle": "LAW CONTRACT 05/16", "RepDate": "05/16", "DefRepTitle": "LAW CONTRACT 05/16",
  "DefRepDate": "05/16", "Active": "Y", "Preview": false, "Advance": 50, "LeftMgn": 50,
  "Laser": false, "Category": "FINANCE", "BackSpaces": 0}'
echo "== reports by category"
"$korvel" dump "$demo/Reports" --index ByCategory
echo "== finance reports as JSON"
"$korvel" dump "$demo/Reports" --index ByCategory --from FINANCE --to FINANCE --format json
echo "== verify"
"$korvel" verify "$demo/Reports"
