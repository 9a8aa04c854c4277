#!/usr/bin/env bash
# Checks the package installation of scripts/setup.sh against stand-ins for apt-get and
# dpkg-query: it waits while another run holds the package manager's lock, gives up when the wait
# is over, and fails with the names of the packages that are still missing.
set -uo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Stand-ins: apt-get refuses with a lock error while $work/locks counts down, logs its arguments,
# and "installs" a package by making $work/installed/NAME unless NAME is listed in $work/broken.
mkdir -p "$work/bin" "$work/installed"
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$STUB_DIR/calls"
locks=$(cat "$STUB_DIR/locks" 2>/dev/null || echo 0)
if [ "$locks" -gt 0 ]; then
  echo $((locks - 1)) >"$STUB_DIR/locks"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [[ " $* " == *" install "* ]]; then
  for p in "$@"; do
    case $p in -*|install) ;; *) grep -qx "$p" "$STUB_DIR/broken" 2>/dev/null ||
                                   touch "$STUB_DIR/installed/$p" ;; esac
  done
fi
exit 0
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
[ -e "$STUB_DIR/installed/${!#}" ] && printf 'install ok installed' && exit 0
exit 1
STUB
chmod +x "$work/bin/apt-get" "$work/bin/dpkg-query"

# run NAME LOCKS WAIT BROKEN EXPECTED_STATUS PATTERN...: one install of pkg-a and pkg-b; the
# output must have a line matching each pattern.
run() {
  local name=$1 locks=$2 wait=$3 broken=$4 expected=$5 output status=0 pattern matched=1
  shift 5
  rm -f "$work/installed/"* "$work/calls"
  echo "$locks" >"$work/locks"
  printf '%s\n' $broken >"$work/broken"
  output=$(PATH="$work/bin:$PATH" STUB_DIR="$work" KORVEL_APT_LOCK_WAIT=$wait \
           KORVEL_APT_LOCK_POLL=0 bash -c '
             source scripts/setup.sh
             id() { echo 0; }  # as root: no sudo
             korvel_packages=(pkg-a pkg-b)
             korvel_install_packages' 2>&1) || status=$?
  for pattern in "$@"; do grep -qE "$pattern" <<<"$output" || matched=0; done
  if [ $status -ne "$expected" ] || [ $matched -eq 0 ]; then
    echo "FAILED: $name (status $status, expected $expected)"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "passed: $name"
  fi
}

run "waits for the lock, then installs" 2 60 "" 0 "Waiting for another package manager run"
if ! grep -q -- "-o DPkg::Lock::Timeout=" "$work/calls"; then
  echo "FAILED: apt-get is not told to wait for dpkg's lock"; failures=$((failures + 1))
fi
run "a lock held past the wait fails with apt-get's message" 99 0 "" 1 \
    "Could not get lock" "still not installed: pkg-a pkg-b$"
run "a package missing after the install is named" 0 60 "pkg-b" 1 \
    "still not installed: pkg-b$"

[ $failures -eq 0 ] && echo "3 passed, 0 failed" || echo "$((3 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
