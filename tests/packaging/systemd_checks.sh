#!/bin/bash
# The checks of systemd_test.sh, run inside its container by a oneshot unit
# once the container has booted: installs the package, starts its service
# as packaged and then on the simulated UPS, writes what it found to
# /results and powers the container off.
#
# Usage (inside the container): systemd_checks.sh PACKAGE-NAME
set -u
package="$1"
exec >/results/log 2>&1
trap 'systemctl poweroff --no-block' EXIT
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  journalctl -b --no-pager -u orvane-upsd | tail -40
  journalctl -b --no-pager -u nut-server | tail -20
  echo "failures: $failures"
  echo "$failures" >/results/failures
  exit 0
}
unit=orvane-upsd.service

export DEBIAN_FRONTEND=noninteractive
# Without the mirror, the lists and packages kept from earlier runs may do.
apt-get update -q >/results/apt.log 2>&1 || echo "info: apt-get update failed"
if ! apt-get install -y -q --no-install-recommends /root/package/*.deb >>/results/apt.log 2>&1; then
  tail -30 /results/apt.log
  fail "the package does not install"
  finish
fi
folder="$(sed -n 's|^ExecStart=.* --data-dir /var/lib/\([^ ]*\).*|\1|p' /lib/systemd/system/$unit)"
[ -n "$folder" ] || { fail "the unit names no data folder under /var/lib"; finish; }

# Whether the control socket $2 answers a client's hello with the service's:
# frames are a four-byte big-endian length, then the kind's byte (1: hello)
# and its JSON body.
check_hello() {
  local body='{"protocol":"orvane-control","version":1}'
  local header
  header="$(printf '\\x00\\x00\\x00\\x%02x\\x01' $((${#body} + 1)))"
  { printf '%b%s' "$header" "$body"; sleep 2; } |
    timeout 10 socat -t 2 - "UNIX-CONNECT:$2" >/tmp/answer 2>/tmp/answer.err
  if [ "$(head -c 5 /tmp/answer | od -An -tx1 | tr -d ' \n' | cut -c1-6,9-10)" = "00000001" ] &&
      grep -a -q '"protocol":"orvane-control"' /tmp/answer; then
    pass "$1 answers with the service's hello"
  else
    fail "$1 ($2) does not answer with a hello: $(head -c 64 /tmp/answer | od -An -c | head -2)" \
      "$(cat /tmp/answer.err)"
  fi
}

# Active, after no restart, through its own notification (Type=notify).
check_running() {
  local state restarts
  state="$(systemctl is-active $unit)"
  restarts="$(systemctl show -P NRestarts $unit)"
  if [ "$state" = active ] && [ "$restarts" = 0 ]; then
    pass "$1: active, no restart"
  else
    fail "$1: $state after $restarts restarts ($(systemctl show -P Result $unit), last exit" \
      "$(systemctl show -P ExecMainCode $unit)/$(systemctl show -P ExecMainStatus $unit))"
  fi
  [ "$(systemctl show -P Type $unit)" = notify ] || fail "$1: the unit is not of Type=notify"
}

# 1. The unit as packaged, with no UPS.
systemctl start --no-block $unit
sleep 10
check_running "as packaged"
group="$(stat -c %G "/var/lib/$folder")"
if [ "$group" = "$package" ]; then
  pass "the data folder is the group $package's"
else
  fail "the data folder's group is $group, not $package"
fi
socket="/run/$folder/control.sock"
group="$(stat -c %G "$socket" 2>&1)"
if [ "$group" = "$package" ]; then
  pass "the control socket is the group $package's"
else
  fail "the control socket $socket: $group, not the group $package"
fi
check_hello "the control socket" "$socket"
systemctl stop $unit

# 2. On the simulated UPS, serving NUT's driver socket to upsd. The
# simulator keeps its history in a folder of its own.
mkdir -p /etc/systemd/system/$unit.d
cat >/etc/systemd/system/$unit.d/simulate.conf <<EOF
[Service]
Group=nut
StateDirectory=$folder-simulator
ExecStart=
ExecStart=/usr/bin/orvane-upsd --simulate --data-dir /var/lib/$folder-simulator --nut-socket /run/nut/orvane-upsd-ups --control-socket $socket
EOF
cat >/etc/nut/nut.conf <<EOF
MODE=netserver
EOF
cat >/etc/nut/ups.conf <<EOF
[ups]
  driver = orvane-upsd
  port = auto
EOF
cat >/etc/nut/upsd.conf <<EOF
LISTEN 127.0.0.1 3493
EOF
: >/etc/nut/upsd.users
chown root:nut /etc/nut/*.conf /etc/nut/upsd.users
chmod 0640 /etc/nut/*.conf /etc/nut/upsd.users
# The service is the driver: NUT must not start one of its own.
systemctl mask nut-driver@ups.service
systemctl daemon-reload
systemctl reset-failed $unit 2>/dev/null
systemctl start --no-block $unit
sleep 2
systemctl restart nut-server.service
sleep 28
check_running "simulated"
# The first ping comes with READY=1, the next half the interval later: the
# last one systemd had must be well after the start.
interval="$(systemctl show -P WatchdogUSec $unit)"
started="$(systemctl show -P ExecMainStartTimestampMonotonic $unit)"
pinged="$(systemctl show -P WatchdogTimestampMonotonic $unit)"
if [ "$interval" != 0 ] && [ "${pinged:-0}" -ge $((started + 10000000)) ]; then
  pass "systemd had watchdog pings (interval $interval), the last $(((pinged - started) / 1000000)) s after the start"
else
  fail "systemd had no watchdog ping after the start (interval $interval, last ping at ${pinged:-none} µs," \
    "the start at $started µs)"
fi
check_hello "the simulated service's control socket" "$socket"
echo "info: resident memory of the simulated service:" \
  "$(grep VmRSS "/proc/$(systemctl show -P MainPID $unit)/status" 2>&1)"
status="$(upsc ups@localhost ups.status 2>/tmp/upsc.err)"
if [[ " $status " == *" OL "* ]]; then
  pass "upsd reports ups.status $status"
else
  fail "upsc ups@localhost ups.status: \"$status\" $(cat /tmp/upsc.err)"
fi
finish
