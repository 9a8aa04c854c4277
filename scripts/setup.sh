# Shared set-up for run.sh, test.sh, bench.sh and fuzz.sh: installs the Debian packages the build
# needs when they are missing (clang-14 and libFuzzer, in libclang-rt-14-dev, for the fuzzing
# build). Sourced, not run.
korvel_packages=(cmake ninja-build g++ googletest libicu-dev nlohmann-json3-dev libsqlite3-dev
                 g++-mingw-w64-x86-64 wine64 xvfb clang-14 libclang-rt-14-dev)

# How long set-up waits for another package manager run (a second set-up script, the system's
# own updates) to let go of its lock before it gives up, in seconds.
korvel_apt_lock_wait=${KORVEL_APT_LOCK_WAIT:-600}
korvel_apt_lock_poll=${KORVEL_APT_LOCK_POLL:-5}

korvel_missing_packages() {
  local p
  for p in "${korvel_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# korvel_apt ARGS...: apt-get ARGS, waiting while another process holds the package manager's
# lock (apt-get waits for dpkg's lock by itself; a lock of the package lists is waited for here)
# until korvel_apt_lock_wait seconds have passed. Any other failure ends it at once.
korvel_apt() {
  local sudo="" deadline=$((SECONDS + korvel_apt_lock_wait)) output status
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  while :; do
    status=0
    output=$(DEBIAN_FRONTEND=noninteractive $sudo apt-get \
               -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) \
               "$@" 2>&1) || status=$?
    if [ $status -ne 0 ] && [ $SECONDS -lt $deadline ] &&
       grep -qE 'Could not get lock|Unable to (acquire|lock)' <<<"$output"; then
      echo "Waiting for another package manager run to finish..." >&2
      sleep "$korvel_apt_lock_poll"
      continue
    fi
    [ $status -eq 0 ] || printf '%s\n' "$output" >&2
    return $status
  done
}

korvel_install_packages() {
  local missing
  missing=($(korvel_missing_packages))
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    korvel_apt update -qq >/dev/null || true  # a stale list may still have every package
    korvel_apt install -y -qq "${missing[@]}" >/dev/null || true
    missing=($(korvel_missing_packages))
    if [ ${#missing[@]} -gt 0 ]; then
      echo "Set-up failed: these packages are still not installed: ${missing[*]}" >&2
      return 1
    fi
  fi
}

# korvel_configure DIR [cmake options...]: configures a build tree once.
korvel_configure() {
  local dir=$1; shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

korvel_jobs() { nproc 2>/dev/null || echo 2; }

# The wine server binary: on PATH, or where Debian's packages put it.
korvel_wineserver() {
  local c
  for c in "$(command -v wineserver || true)" /usr/lib/wine/wineserver \
           /usr/lib/x86_64-linux-gnu/wine/wineserver; do
    [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return; }
  done
  echo "wineserver not found" >&2
  return 1
}

# korvel_start_wine PREFIX: keeps one wine server running for PREFIX until korvel_stop_wine;
# succeeds only when it started the server.
# Without it every wine client that ends last stops the server, and a client started in that
# moment fails with "recvmsg: Connection reset by peer".
korvel_start_wine() {
  export KORVEL_WINEPREFIX=$1
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$1"
  local server
  server=$(korvel_wineserver) || return 1
  "$server" -p 2>/dev/null  # fails when a server for PREFIX runs already
}

korvel_stop_wine() {
  local server
  server=$(korvel_wineserver) || return 0
  WINEPREFIX="$KORVEL_WINEPREFIX" "$server" -k 2>/dev/null || true
}

# korvel_start_xvfb: starts a virtual X display (Xvfb) on a free display number and exports
# DISPLAY, so that windows under Wine (message boxes, dialogs) can be shown and driven by tests.
# Succeeds only when the display answers; korvel_stop_xvfb ends it.
korvel_start_xvfb() {
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    korvel_xvfb_pid=$!
    local tries
    for tries in $(seq 1 50); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$korvel_xvfb_pid" 2>/dev/null || break  # it lost the race for that number
      sleep 0.1
    done
    kill "$korvel_xvfb_pid" 2>/dev/null || true
    korvel_xvfb_pid=""
  done
  echo "Xvfb could not start" >&2
  return 1
}

korvel_stop_xvfb() {
  if [ -n "${korvel_xvfb_pid:-}" ]; then
    kill "$korvel_xvfb_pid" 2>/dev/null || true
    wait "$korvel_xvfb_pid" 2>/dev/null || true
    korvel_xvfb_pid=""
  fi
}
