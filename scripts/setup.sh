# Shared set-up for run.sh, test.sh and bench.sh: installs the Debian packages the build needs
# when they are missing. Sourced, not run.
korvel_packages=(cmake ninja-build g++ googletest libicu-dev nlohmann-json3-dev libsqlite3-dev
                 g++-mingw-w64-x86-64 wine64 xvfb)

korvel_install_packages() {
  local missing=()
  for p in "${korvel_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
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
