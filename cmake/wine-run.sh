#!/usr/bin/env bash
# Runs a Windows test executable under Wine with the build tree's own prefix.
# KORVEL_WINEPREFIX is set by test.sh; the default keeps a direct ctest run working too.
set -euo pipefail
export WINEPREFIX="${KORVEL_WINEPREFIX:-$(pwd)/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
loader=$(command -v wine64 || true)
if [ -z "$loader" ]; then
  for c in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64; do
    [ -x "$c" ] && loader=$c && break
  done
fi
[ -n "$loader" ] || { echo "wine64 loader not found" >&2; exit 127; }
exec "$loader" "$@"
