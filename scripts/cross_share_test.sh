#!/usr/bin/env bash
# A Linux process and a Windows process (under Wine) change one table at the same time: each
# imports its own rows into the shared table, then each sees the other's rows and the table
# verifies clean. Then the same with BLOB values: each process (a child of the storage test
# executables) appends and rewrites the Blob values of its own records and deletes some, then,
# after its change detection, reads the other's values; both read every value back at the end.
# Last, each build is refused a table that the other holds against it (sharing modes).
# Needs build/linux and build/windows; prints "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
linux=build/linux/cli/korvel
windows=build/windows/cli/korvel.exe
wine=cmake/wine-run.sh
source scripts/setup.sh
dir=$(mktemp -d "$PWD/build/share.XXXXXX")
if korvel_start_wine "${KORVEL_WINEPREFIX:-$PWD/build/windows/wineprefix}"; then
  trap 'rm -rf "$dir"; korvel_stop_wine' EXIT
else
  trap 'rm -rf "$dir"' EXIT
fi
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

cat > "$dir/schema.json" <<'JSON'
{"fields": [{"name": "Id", "type": "Integer", "required": true},
            {"name": "Who", "type": "String", "size": 8},
            {"name": "Amount", "type": "Integer"}],
 "primary": ["Id"],
 "indexes": [{"name": "ByWho", "fields": ["Who", "Amount"]}]}
JSON
{ echo "Id,Who,Amount"; for i in $(seq 1 1500); do echo "$i,linux,$((i % 7))"; done; } > "$dir/linux.csv"
{ echo "Id,Who,Amount"; for i in $(seq 10001 11500); do echo "$i,windows,$((i % 5))"; done; } > "$dir/windows.csv"

check "create" "$linux" create "$dir/T" --schema "$dir/schema.json"
"$linux" import "$dir/T" "$dir/linux.csv" > "$dir/linux.out" 2>&1 &
lpid=$!
"$wine" "$windows" import "$dir/T" "$dir/windows.csv" > "$dir/windows.out" 2>&1 &
wpid=$!
check "linux import" wait $lpid
check "windows import" wait $wpid
count_rows() { "$@" | tail -n +2 | grep -c "$who"; }
who=windows; check "linux sees the windows rows" test "$(count_rows "$linux" dump "$dir/T")" = 1500
who=linux; check "windows sees the linux rows" test "$(count_rows "$wine" "$windows" dump "$dir/T" | tr -d '\r')" = 1500
check "linux verify" "$linux" verify "$dir/T"
check "windows verify" "$wine" "$windows" verify "$dir/T"

linuxtest=build/linux/engine/engine_storage_test
windowstest=build/windows/engine/engine_storage_test.exe
blobs=150
check "blob table create" "$linuxtest" --korvel-child blob_create "$dir/B"
"$linuxtest" --korvel-child blob_share "$dir/B" 1000 $blobs 2000 > "$dir/linux-blob.out" 2>&1 &
lpid=$!
"$wine" "$windowstest" --korvel-child blob_share "$dir/B" 2000 $blobs 1000 > "$dir/windows-blob.out" 2>&1 &
wpid=$!
check "linux blob changes, then the windows values read" wait $lpid
check "windows blob changes, then the linux values read" wait $wpid
cat "$dir/linux-blob.out" "$dir/windows-blob.out"
check "linux reads every blob" "$linuxtest" --korvel-child blob_share_check "$dir/B" $blobs 1000 2000
check "windows reads every blob" "$wine" "$windowstest" --korvel-child blob_share_check "$dir/B" $blobs 1000 2000
# Sharing modes across the builds: while one build holds the table exclusively the other cannot
# open it, and while one build has it open the other cannot open it exclusively (each refusal is
# the engine's 11013); once the holder is gone, both open it again.
refused() {
  ! "$@" > "$dir/refused.out" 2>&1 && grep -q "Engine Error # 11013" "$dir/refused.out"
}
hold_and_try() {  # hold_and_try DESCRIPTION HOLDER(linux|windows) MODE COMMAND...
  local marker="$dir/hold$RANDOM"
  if [ "$2" = linux ]; then
    "$linuxtest" --korvel-child hold_table "$dir/T" "$3" "$marker" &
  else
    "$wine" "$windowstest" --korvel-child hold_table "$dir/T" "$3" "$marker" &
  fi
  local pid=$!
  for _ in $(seq 1 600); do [ -f "$marker.ready" ] && break; sleep 0.1; done
  check "$1" refused "${@:4}"
  touch "$marker.release"
  wait $pid
}
hold_and_try "windows cannot open a table linux holds exclusively" linux exclusive \
  "$wine" "$windows" dump "$dir/T"
hold_and_try "linux cannot open a table windows holds exclusively" windows exclusive \
  "$linux" dump "$dir/T"
hold_and_try "windows cannot take a table exclusively that linux has open" linux shared \
  "$wine" "$windows" import "$dir/T" "$dir/windows.csv" --exclusive
hold_and_try "linux cannot take a table exclusively that windows has open" windows shared \
  "$linux" import "$dir/T" "$dir/linux.csv" --exclusive
check "linux verify after the holders" "$linux" verify "$dir/T"
check "windows verify after the holders" "$wine" "$windows" verify "$dir/T"
echo "sharing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
