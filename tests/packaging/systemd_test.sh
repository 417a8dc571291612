#!/usr/bin/env bash
# Starts the packaged service under a real systemd: boots a Debian 12 root in
# a container (systemd-nspawn), installs the package there with apt, and
# inside it
#   1. starts orvane-upsd.service as the package ships it (no UPS attached):
#      it must become active through its readiness notification, stay up
#      without a restart, hand its data folder and control socket to the
#      package's group, and answer on the control socket;
#   2. adds a drop-in that runs it on the simulated UPS and serves NUT's
#      driver socket, starts NUT's upsd on that socket, and after 30 s checks
#      that it is still active with no restart, that systemd has had its
#      watchdog pings, that the control socket answers, and that upsc reads
#      the UPS's status through upsd.
# The simulated service never powers anything off: its shutdowns are only
# recorded.
#
# Usage: tests/packaging/systemd_test.sh PACKAGE.deb
# Needs root. Prints "skipped: <reason>" and succeeds where it cannot run
# (not root, no debootstrap or systemd-nspawn to be had, no Debian mirror).
#
# The booted root (debootstrap of bookworm with systemd, dbus and NUT's
# server) is kept in ORVANE_SYSTEMD_TEST_CACHE (default
# /var/cache/orvane-ups-monitor-test) and reused; each run boots a copy of
# it, which is removed at the end, interrupted or not. The packages apt
# fetches inside are kept beside it too. ORVANE_DEBIAN_MIRROR names the
# mirror (default http://deb.debian.org/debian).
set -euo pipefail

skip() {
  echo "skipped: $*"
  exit 0
}

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "Usage: $0 PACKAGE.deb" >&2
  exit 2
fi
deb="$(realpath "$1")"
package="$(dpkg-deb --field "$deb" Package)"

[ "$(id -u)" -eq 0 ] || skip "booting a container with systemd-nspawn needs root"

if ! command -v debootstrap >/dev/null || ! command -v systemd-nspawn >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap systemd-container; } \
      >/dev/null 2>&1; then
    skip "debootstrap and systemd-nspawn (packages debootstrap, systemd-container) cannot be installed"
  fi
fi

cache="${ORVANE_SYSTEMD_TEST_CACHE:-/var/cache/orvane-ups-monitor-test}"
mirror="${ORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
include="systemd,systemd-sysv,dbus,nut-server,socat"
cached_root="$cache/bookworm"

work=""
container=""
building=""
cleanup() {
  if [ -n "$container" ] && kill -0 "$container" 2>/dev/null; then
    # timeout passes the signal on to systemd-nspawn, which stops the
    # container; after 20 s it is killed.
    kill -TERM "$container" 2>/dev/null || true
    for _ in $(seq 20); do
      kill -0 "$container" 2>/dev/null || break
      sleep 1
    done
    kill -KILL "$container" 2>/dev/null || true
    wait "$container" 2>/dev/null || true
  fi
  if [ -n "$work" ]; then
    rm -rf --one-file-system "$work"
  fi
  if [ -n "$building" ]; then
    rm -rf --one-file-system "$cached_root.partial"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$cache"
# One run at a time: the cached root and the packages apt keeps are shared.
exec 9>"$cache/lock"
flock 9
if [ ! -d "$cached_root" ] || [ "$(cat "$cached_root.include" 2>/dev/null)" != "$include" ]; then
  rm -rf --one-file-system "$cached_root" "$cached_root.partial"
  echo "Making the bookworm root in $cached_root (debootstrap, a few minutes)"
  started=$SECONDS
  building=yes
  if ! debootstrap --variant=minbase --include="$include" bookworm "$cached_root.partial" "$mirror" \
      >"$cache/debootstrap.log" 2>&1; then
    if grep -q -e "Failed getting release file" -e "Couldn't download" -e "Failure while downloading" \
        "$cache/debootstrap.log"; then
      skip "debootstrap cannot reach $mirror (see $cache/debootstrap.log)"
    fi
    echo "debootstrap failed:" >&2
    tail -20 "$cache/debootstrap.log" >&2
    exit 1
  fi
  rm -f "$cached_root.partial"/var/cache/apt/archives/*.deb
  mv "$cached_root.partial" "$cached_root"
  building=""
  echo "$include" >"$cached_root.include"
  echo "debootstrap took $((SECONDS - started)) s"
fi

work="$(mktemp -d /var/tmp/orvane-systemd-test.XXXXXX)"
root="$work/root"
cp -a --reflink=auto "$cached_root" "$root"
mkdir -p "$work/results" "$cache/apt-archives" "$root/root/package"
cp "$deb" "$root/root/package/"
# debootstrap writes no hosts file: upsc is to find upsd at localhost.
[ -e "$root/etc/hosts" ] || echo "127.0.0.1 localhost" >"$root/etc/hosts"

# The checks run inside, by a oneshot unit once the container has booted;
# they write their findings to /results and power the container off.
install -m 0755 "$(dirname "$0")/systemd_checks.sh" "$root/usr/local/sbin/orvane-systemd-checks"
cat >"$root/etc/systemd/system/orvane-systemd-check.service" <<EOF
[Unit]
Description=Checks of the packaged orvane-upsd
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/orvane-systemd-checks $package
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/orvane-systemd-check.service \
  "$root/etc/systemd/system/multi-user.target.wants/orvane-systemd-check.service"
# The container may not have a terminal to log in on.
ln -sf /dev/null "$root/etc/systemd/system/console-getty.service"

mkdir -p /run/systemd/nspawn
started=$SECONDS
timeout -k 30 300 systemd-nspawn --quiet --register=no --keep-unit --boot --directory="$root" \
  --machine="orvane-test-$$" --console=pipe \
  --bind="$work/results:/results" --bind="$cache/apt-archives:/var/cache/apt/archives" \
  >"$work/console.log" 2>&1 </dev/null &
container=$!
status=0
wait "$container" || status=$?
container=""
echo "The container ran for $((SECONDS - started)) s"

if [ ! -f "$work/results/failures" ]; then
  echo "FAIL: the checks did not finish (systemd-nspawn exit status $status)" >&2
  cat "$work/results/log" 2>/dev/null >&2 || true
  tail -40 "$work/console.log" >&2
  exit 1
fi
if [ "$(cat "$work/results/failures")" != 0 ]; then
  cat "$work/results/log" >&2
  exit 1
fi
grep -e '^ok: ' -e '^info: ' "$work/results/log"
echo "$package: the unit starts under systemd, stays up, and serves its sockets"
