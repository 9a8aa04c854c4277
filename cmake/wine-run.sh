#!/usr/bin/env bash
# Runs a Windows test executable under Wine with the build tree's own prefix.
# ctest passes KORVEL_WINEPREFIX (set in cmake/Testing.cmake); the default keeps a direct run
# working too. A missing prefix is created first, under a lock, so that test executables started
# in parallel do not each try to build it.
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
# The registry files appear only when the wine server exits, so readiness has its own marker.
ready="$WINEPREFIX/.korvel-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      # The lock's descriptor must not pass to wine's services: with a persistent wine server
      # they outlive wineboot and would hold the lock for good.
      "$loader" wineboot --init >/dev/null 2>&1 9>&- || true
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$loader" "$@"
