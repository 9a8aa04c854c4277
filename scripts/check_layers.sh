#!/usr/bin/env bash
# Refuses an include against the layers of the build: each folder's sources may include only
# headers of their own folder and of the folders below it. Test files (*_test.cpp, the fuzz
# targets *_fuzz.cpp, *test_support.h) may also include the shared test helpers of testing/.
# Exits 1 and lists every offending include when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

os="platform platform/posix platform/win32"
rtl="$os platform/rtl"
base="$rtl engine/base"
index="$base engine/index"
storage="$index engine/storage"
expr="$storage engine/expr"
data="$rtl platform/data"
components="$expr $data components"

declare -A allowed=(
  [platform]="$os" [platform/posix]="$os" [platform/win32]="$os"
  [platform/rtl]="$rtl"
  [platform/data]="$data"
  [engine/base]="$base"
  [engine/index]="$index"
  [engine/storage]="$storage"
  [engine/expr]="$expr"
  [components]="$components"
  [tool]="$components tool"
  [cli]="$components cli"
  [bench]="$components bench"
  [testing]="$components testing"
  [stress]="$components cli stress"
)

# The engine's public headers: all that a program over the engine (cli/) may include of it.
public_engine=" engine/base/coding.h engine/base/conversions.h engine/base/errors.h
  engine/base/engine_settings.h engine/base/field_descriptor.h engine/base/field_types.h engine/base/field_value.h
  engine/base/file_session.h engine/base/locale.h engine/index/index_format.h
  engine/storage/data_file.h engine/storage/table_check.h engine/storage/table_create.h
  engine/storage/table_repair.h engine/storage/table_report.h "
public_engine=$(echo $public_engine)

folder_of() {  # the folder part of an include path or a file path
  local d=${1%/*}
  [ "$d" = "$1" ] && d=.
  echo "$d"
}

bad=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] || continue
    permitted=" ${allowed[$folder]} "
    case $file in *_test.cpp|*_fuzz.cpp|*test_support.h) permitted+=" testing testing/win32 " ;; esac
    test_file=0
    case $file in *_test.cpp|*_fuzz.cpp|*test_support.h) test_file=1 ;; esac
    while IFS= read -r inc; do
      target=$(folder_of "$inc")
      if [ "$folder" = cli ] && [ $test_file -eq 0 ] && [[ $inc == engine/* ]] &&
         [[ " $public_engine " != *" $inc "* ]]; then
        echo "layer violation: $file includes \"$inc\" (cli/ may include only the engine's public headers)"
        bad=1
        continue
      fi
      [[ $permitted == *" $target "* ]] && continue
      echo "layer violation: $file includes \"$inc\" ($folder may not include $target)"
      bad=1
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done
[ $bad -eq 0 ] && echo "layers: every include follows the layer order"
exit $bad
