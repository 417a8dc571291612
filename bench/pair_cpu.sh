#!/usr/bin/env bash
# Idle cost of the two ways to run on one machine, side by side in the same
# minutes: the desktop application alone (standalone, hidden in the tray),
# and the monitoring service with the application as its window (hidden in
# the tray). Both run the simulated UPS (--simulate) under a virtual X
# server, with temporary data, config, home and runtime folders, so nothing
# of the user's is read or written.
#
# Usage: bench/pair_cpu.sh [path/to/orvane-ups-monitor [path/to/orvane-upsd]]
#   default executables: build-bench/..., else build-test/...
#   MEASURE_SECONDS  length of the measured window (default 300)
#   SETTLE_SECONDS   wait after start before measuring (default 20)
#
# Figures: CPU seconds per hour (all threads, from the scheduler's nanosecond
# counts), resident memory (RSS) and proportional memory (PSS, the shared
# library pages divided among the processes that map them) at the end.
# Measure an optimised build: a sanitizer build costs several times more.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
pick() {
    local given="$1" sub="$2"
    if [[ -n "$given" ]]; then echo "$given"; return; fi
    for tree in build-bench build-test; do
        if [[ -x "$here/$tree/$sub" ]]; then echo "$here/$tree/$sub"; return; fi
    done
}
app="$(pick "${1:-}" app/orvane-ups-monitor)"
service="$(pick "${2:-}" service/orvane-upsd)"
for exe in "$app" "$service"; do
    if [[ -z "$exe" || ! -x "$exe" ]]; then
        echo "no executable; build orvane-ups-monitor and orvane-upsd or pass their paths" >&2
        exit 2
    fi
done
measure="${MEASURE_SECONDS:-300}"
settle="${SETTLE_SECONDS:-20}"

# shellcheck source=bench/procfs.sh
source "$here/bench/procfs.sh"
start_scratch

# The application hidden in the tray, in its own folders; `$1` names them,
# `$2` is its runtime folder (where it looks for a service). Its pid goes to
# `started` (not printed: a command substitution's subshell would keep the
# pids it adds for the clean-up to itself, and the applications would
# outlive the run).
start_app() {
    local name="$1" runtime="$2"
    mkdir -p "$tmp/$name/data" "$tmp/$name/config"
    XDG_DATA_HOME="$tmp/$name/data" XDG_CONFIG_HOME="$tmp/$name/config" HOME="$tmp/$name" \
        XDG_RUNTIME_DIR="$runtime" \
        xvfb-run -a -s "-screen 0 1280x800x24" "$app" --simulate --start-tab gauges --start-hidden \
        >"$tmp/$name.out" 2>&1 &
    # Only the application is stopped at the end: xvfb-run then stops its
    # X server itself (stopped first, it would leave the server behind).
    local runner=$!
    local pid=""
    for _ in $(seq 100); do
        pid="$(child_named "$runner" orvane-ups-moni || true)"
        [[ -n "$pid" ]] && break
        sleep 0.1
    done
    if [[ -z "$pid" ]]; then
        echo "$name: the application did not start" >&2
        cat "$tmp/$name.out" >&2
        exit 1
    fi
    pids+=("$pid")
    started="$pid"
}

mkdir -p "$tmp/alone-run" "$tmp/pair-run" "$tmp/service-data"
chmod 700 "$tmp/alone-run" "$tmp/pair-run"
XDG_RUNTIME_DIR="$tmp/pair-run" "$service" --simulate --data-dir "$tmp/service-data" >"$tmp/service.out" 2>&1 &
service_pid=$!
pids+=("$service_pid")
# The client finds the service only once its socket listens.
for _ in $(seq 100); do
    [[ -n "$(find "$tmp/pair-run" -name control.sock 2>/dev/null)" ]] && break
    sleep 0.1
done
start_app alone "$tmp/alone-run"
alone_pid="$started"
start_app client "$tmp/pair-run"
client_pid="$started"

sleep "$settle"
declare -A c0
for pid in "$alone_pid" "$client_pid" "$service_pid"; do c0[$pid]="$(cpu_ns "$pid")"; done
t0="$(date +%s.%N)"
sleep "$measure"
t1="$(date +%s.%N)"

echo "executables: $app, $service"
echo "window: ${measure} s after ${settle} s; $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-34s %10s %9s %9s\n" process "CPU s/h" "RSS MB" "PSS MB"
row() {
    local label="$1" pid="$2"
    awk -v l="$label" -v c="$(( $(cpu_ns "$pid") - ${c0[$pid]} ))" -v r="$(rss_kb "$pid")" -v p="$(pss_kb "$pid")" \
        -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%-34s %10.2f %9.1f %9.1f\n", l, c / 1e9 / (t1 - t0) * 3600, r / 1024, p / 1024 }'
}
alone="$(row "application alone (hidden)" "$alone_pid")"
svc="$(row "service (--simulate)" "$service_pid")"
client="$(row "application as its window (hidden)" "$client_pid")"
printf '%s\n%s\n%s\n' "$alone" "$svc" "$client"
# A window of the service keeps no history of its own: a database in its
# folder means it ran standalone beside the service and the figures are not
# the pair's.
if [[ -n "$(find "$tmp/client/data" -name upsdata.db 2>/dev/null)" ]]; then
    echo "the second application did not run as the service's window" >&2
    exit 1
fi
awk -v a="$alone" -v s="$svc" -v c="$client" 'BEGIN {
    n = split(a, fa, " "); m = split(s, fs, " "); k = split(c, fc, " ")
    printf "\nservice + window: %.2f s CPU per hour, %.1f MB RSS, %.1f MB PSS; the application alone: %.2f s per hour, %.1f MB RSS, %.1f MB PSS\n",
        fs[m-2] + fc[k-2], fs[m-1] + fc[k-1], fs[m] + fc[k], fa[n-2], fa[n-1], fa[n]
}'
