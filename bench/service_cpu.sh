#!/usr/bin/env bash
# The service's running cost against NUT's own stack, side by side in one
# run: orvane-upsd --simulate doing everything (polling, history, threshold
# rules, the driver socket with NUT's upsd reading it) against NUT's
# dummy-ups + upsd + upsmon polling every 2 s. Both run on loopback with
# private config, state and data folders; nothing of the machine's is read
# or written.
#
# Usage: bench/service_cpu.sh [path/to/orvane-upsd ...]
#   default executable: build-bench/service/orvane-upsd, else build-test/...
#   Several executables are measured side by side against one NUT stack
#   (NUT's upsmon allows one copy at a time, so two runs of this script
#   cannot overlap); each gets its own ratio.
#   MEASURE_SECONDS  length of the measured window (default 300)
#   SETTLE_SECONDS   wait after start before measuring (default 15)
#
# Figures: CPU seconds per hour (time on a CPU of all threads, from the
# scheduler's nanosecond counts: the 10 ms tick of /proc/PID/stat is too
# coarse for processes that use a few ticks a minute), resident memory
# (VmRSS at the end, the figure the target names) and beside it the
# proportional set size (shared library pages divided among the processes
# that map them) of each process, NUT's three together, and the
# ratio of the service to NUT's three (target: at most 1.0, and at most
# 8 MB resident). The service's own upsd, which NUT's stack also has, is
# shown apart and not counted. Measure an optimised build:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_APP=OFF \
#         -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF && cmake --build build-bench -j2 --target orvane-upsd
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
exes=("$@")
if (( ${#exes[@]} == 0 )); then
    for candidate in "$here/build-bench/service/orvane-upsd" "$here/build-test/service/orvane-upsd"; do
        if [[ -x "$candidate" ]]; then exes=("$candidate"); break; fi
    done
fi
if (( ${#exes[@]} == 0 )); then
    echo "no executable; build the target orvane-upsd or pass its path" >&2
    exit 2
fi
for exe in "${exes[@]}"; do
    [[ -x "$exe" ]] || { echo "$exe is not an executable" >&2; exit 2; }
done
for program in /lib/nut/upsd /lib/nut/upsmon /lib/nut/dummy-ups; do
    [[ -x "$program" ]] || { echo "$program is missing (Debian packages nut-server, nut-client)" >&2; exit 2; }
done
measure="${MEASURE_SECONDS:-300}"
settle="${SETTLE_SECONDS:-15}"

# cpu_ns counts the live threads: those of the watched processes live as
# long as the process, so none is lost between the two readings.
# shellcheck source=bench/procfs.sh
source "$here/bench/procfs.sh"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
private() { cat >"$1"; chmod 600 "$1"; }

start_scratch

# NUT's stack: dummy-ups replaying a static UPS, upsd, upsmon polling every 2 s.
nut="$tmp/nut"; mkdir -p "$nut/conf" "$nut/state"; chmod 700 "$nut/state"
nut_port="$(free_port)"
private "$nut/conf/dummy.dev" <<'EOF2'
ups.status: OL
battery.charge: 100
input.voltage: 230.0
output.voltage: 230.0
ups.load: 25
ups.mfr: Dummy
ups.model: Bench
EOF2
private "$nut/conf/ups.conf" <<EOF2
[ups]
  driver = dummy-ups
  port = $nut/conf/dummy.dev
  pollinterval = 2
EOF2
private "$nut/conf/upsd.conf" <<<"LISTEN 127.0.0.1 $nut_port"
private "$nut/conf/upsd.users" <<'EOF2'
[mon]
  password = bench
  upsmon primary
EOF2
private "$nut/conf/upsmon.conf" <<EOF2
MONITOR ups@127.0.0.1:$nut_port 1 mon bench primary
MINSUPPLIES 1
SHUTDOWNCMD "/bin/true"
POLLFREQ 2
POLLFREQALERT 2
POWERDOWNFLAG $nut/state/killpower
EOF2
nut_env=(NUT_CONFPATH="$nut/conf" NUT_STATEPATH="$nut/state" NUT_ALTPIDPATH="$nut/state")
env "${nut_env[@]}" /lib/nut/dummy-ups -a ups -F -u root >"$tmp/dummy.log" 2>&1 & dummy=$!; pids+=("$dummy")
sleep 1
env "${nut_env[@]}" /lib/nut/upsd -F -u root >"$tmp/upsd.log" 2>&1 & upsd=$!; pids+=("$upsd")
sleep 1
env "${nut_env[@]}" /lib/nut/upsmon -F -p >"$tmp/upsmon.log" 2>&1 & upsmon=$!; pids+=("$upsmon")

# Each service with its own upsd reading its driver socket. Several
# executables (say, before and after a change) run side by side in the same
# minutes against the same NUT stack.
services=(); svc_upsds=(); svc_ports=()
for n in "${!exes[@]}"; do
    svc="$tmp/svc$n"; mkdir -p "$svc/conf" "$svc/state" "$svc/data"; chmod 700 "$svc/state" "$svc/data"
    svc_port="$(free_port)"
    private "$svc/conf/ups.conf" <<<$'[ups]\n  driver = orvane-upsd\n  port = auto'
    private "$svc/conf/upsd.conf" <<<"LISTEN 127.0.0.1 $svc_port"
    private "$svc/conf/upsd.users" <<<$'[mon]\n  password = bench\n  upsmon secondary'
    "${exes[$n]}" --simulate --data-dir "$svc/data" --nut-socket "$svc/state/orvane-upsd-ups" \
        >"$tmp/service$n.log" 2>&1 &
    services+=("$!"); pids+=("$!")
    sleep 1
    env NUT_CONFPATH="$svc/conf" NUT_STATEPATH="$svc/state" NUT_ALTPIDPATH="$svc/state" \
        /lib/nut/upsd -F -u root >"$tmp/svc$n-upsd.log" 2>&1 &
    svc_upsds+=("$!"); pids+=("$!"); svc_ports+=("$svc_port")
done

sleep "$settle"
names=(dummy-ups upsd upsmon)
watched=("$dummy" "$upsd" "$upsmon")
for n in "${!exes[@]}"; do
    names+=("orvane-upsd #$((n + 1))" "upsd (of #$((n + 1)))")
    watched+=("${services[$n]}" "${svc_upsds[$n]}")
done
for pid in "${watched[@]}"; do
    [[ -d "/proc/$pid" ]] || { echo "a process did not stay up; logs:" >&2; tail -n 5 "$tmp"/*.log >&2; exit 1; }
done
declare -a before after
for i in "${!watched[@]}"; do before[$i]="$(cpu_ns "${watched[$i]}")"; done
t0="$(date +%s.%N)"
sleep "$measure"
t1="$(date +%s.%N)"
for i in "${!watched[@]}"; do after[$i]="$(cpu_ns "${watched[$i]}")"; done
for n in "${!exes[@]}"; do
    if ! env NUT_CONFPATH="$tmp/svc$n/conf" /usr/bin/upsc "ups@127.0.0.1:${svc_ports[$n]}" ups.status >/dev/null 2>&1; then
        echo "warning: the upsd of #$((n + 1)) does not publish the UPS" >&2
    fi
done

for n in "${!exes[@]}"; do echo "#$((n + 1)): ${exes[$n]}"; done
echo "window: ${measure} s after ${settle} s of settling; $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-18s %12s %10s %10s\n" process "CPU s/hour" "RSS MB" "PSS MB"
nut_total=0
declare -a per_hour rss
for i in "${!watched[@]}"; do
    per_hour[$i]="$(awk -v d="$((after[$i] - before[$i]))" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%.3f", d / 1e9 / (t1 - t0) * 3600 }')"
    rss[$i]="$(awk -v kb="$(rss_kb "${watched[$i]}")" 'BEGIN { printf "%.1f", kb / 1024 }')"
    pss="$(awk -v kb="$(pss_kb "${watched[$i]}")" 'BEGIN { printf "%.1f", kb / 1024 }')"
    printf "%-18s %12s %10s %10s\n" "${names[$i]}" "${per_hour[$i]}" "${rss[$i]}" "$pss"
    if (( i < 3 )); then nut_total="$(awk -v a="$nut_total" -v b="${per_hour[$i]}" 'BEGIN { print a + b }')"; fi
done
printf "%-18s %12.3f\n" "NUT's three" "$nut_total"
for n in "${!exes[@]}"; do
    i=$((3 + 2 * n))
    awk -v s="${per_hour[$i]}" -v n="$nut_total" -v r="${rss[$i]}" -v who="#$((n + 1))" 'BEGIN {
        if (n > 0) printf "ratio service %s / NUT: %.2f (target <= 1.0)\n", who, s / n
        else print "ratio: NUT used no measurable CPU"
        printf "service %s resident: %.1f MB (target <= 8 MB)\n", who, r
    }'
done
