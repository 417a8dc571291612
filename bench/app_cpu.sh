#!/usr/bin/env bash
# CPU time the application uses per minute with the simulated UPS connected,
# in three states: the status page's diagram tab on screen, its gauges tab on
# screen, and the window hidden in the tray. Each state is a fresh start of
# the real executable (--simulate) under a virtual X server, with temporary
# data, config and home folders, so nothing of the user's is read or written.
#
# Usage: bench/app_cpu.sh [path/to/orvane-ups-monitor]
#   default executable: build-bench/app/orvane-ups-monitor, else build-test/...
#   MEASURE_SECONDS  length of the measured window (default 60)
#   SETTLE_SECONDS   wait after start before measuring, so the simulated UPS
#                    is found and polled (default 15)
#   STATES           which states to measure, in order (default
#                    "diagram gauges hidden"); repeat a name to measure again
#
# Figures: the application's user + system CPU seconds per minute (all its
# threads) and as a share of one core, the UI thread's wakeups (context
# switches) per minute, the X server's CPU per minute, and the metric rows
# the application wrote in the window (one per poll: 20 to 30 a minute when
# the UPS is connected). Last, the figures the targets are stated in: CPU
# seconds per hour hidden in the tray, and per cent of a core for each tab
# on screen. CPU time is the process's own, so other load on the machine
# changes it little; the clock tick (10 ms) makes a short hidden window
# coarse: measure it over several minutes.
# Measure an optimised build: a sanitizer build costs several times more.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-}"
if [[ -z "$exe" ]]; then
    for candidate in "$here/build-bench/app/orvane-ups-monitor" "$here/build-test/app/orvane-ups-monitor"; do
        if [[ -x "$candidate" ]]; then exe="$candidate"; break; fi
    done
fi
if [[ -z "$exe" || ! -x "$exe" ]]; then
    echo "no executable; build the target orvane-ups-monitor or pass its path" >&2
    exit 2
fi
measure="${MEASURE_SECONDS:-60}"
settle="${SETTLE_SECONDS:-15}"
ticks="$(getconf CLK_TCK)"
python=/usr/bin/python3

# utime + stime of a process, in clock ticks (fields 14 and 15 after the name).
cpu_ticks() {
    local rest
    rest="$(sed 's/^.*) //' "/proc/$1/stat")"
    awk '{ print $12 + $13 }' <<<"$rest"
}

# Context switches of one thread (voluntary + involuntary).
switches() {
    awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "/proc/$1/task/$1/status"
}

# shellcheck source=bench/procfs.sh
source "$here/bench/procfs.sh"

metric_rows() {
    "$python" - "$1" "$2" "$3" <<'EOF'
import sqlite3, sys
db, start, end = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    print(con.execute("SELECT COUNT(*) FROM metrics WHERE timestamp >= ? AND timestamp <= ?", (start, end)).fetchone()[0])
except Exception:
    print("?")
EOF
}

utc_now() { date -u +%Y-%m-%dT%H:%M:%S.000Z; }

run_state() {
    local state="$1"
    shift
    local tmp
    tmp="$(mktemp -d)"
    mkdir -p "$tmp/data" "$tmp/config"
    XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" HOME="$tmp" \
        xvfb-run -a -s "-screen 0 1280x800x24" "$exe" --simulate "$@" >"$tmp/out.txt" 2>&1 &
    local runner=$!
    local app="" xvfb=""
    for _ in $(seq 100); do
        app="$(child_named "$runner" orvane-ups-moni || true)"
        xvfb="$(child_named "$runner" Xvfb || true)"
        [[ -n "$app" ]] && break
        sleep 0.1
    done
    if [[ -z "$app" ]]; then
        echo "$state: the application did not start" >&2
        cat "$tmp/out.txt" >&2
        kill "$runner" 2>/dev/null || true
        rm -rf "$tmp"
        return 1
    fi
    sleep "$settle"
    local c0 s0 x0 t0 c1 s1 x1 t1 start end
    start="$(utc_now)"
    c0="$(cpu_ticks "$app")"
    s0="$(switches "$app")"
    x0="$( [[ -n "$xvfb" ]] && cpu_ticks "$xvfb" || echo 0)"
    t0="$(date +%s.%N)"
    sleep "$measure"
    c1="$(cpu_ticks "$app")"
    s1="$(switches "$app")"
    x1="$( [[ -n "$xvfb" ]] && cpu_ticks "$xvfb" || echo 0)"
    t1="$(date +%s.%N)"
    end="$(utc_now)"
    kill -TERM "$app"
    wait "$runner" || true
    local db
    db="$(find "$tmp/data" -name upsdata.db | head -n 1)"
    local rows
    rows="$( [[ -n "$db" ]] && metric_rows "$db" "$start" "$end" || echo "?")"
    awk -v s="$state" -v c="$((c1 - c0))" -v x="$((x1 - x0))" -v w="$((s1 - s0))" -v hz="$ticks" \
        -v t0="$t0" -v t1="$t1" -v rows="$rows" 'BEGIN {
            min = (t1 - t0) / 60
            printf "%-16s %10.2f %8.2f %12.0f %12.2f %8s\n", s, c / hz / min, c / hz / (t1 - t0) * 100,
                   w / min, x / hz / min, rows
        }'
    # CPU seconds per hour, and per cent of one core.
    summary+=("$(awk -v s="$state" -v c="$((c1 - c0))" -v hz="$ticks" -v t0="$t0" -v t1="$t1" 'BEGIN {
        if (s == "hidden") {
            printf "hidden in the tray: %.1f s CPU per hour\n", c / hz / (t1 - t0) * 3600
        } else {
            printf "%s tab on screen: %.2f %% of a core\n", s, c / hz / (t1 - t0) * 100
        }
    }')")
    rm -rf "$tmp"
}

echo "executable: $exe"
echo "window: ${measure} s after ${settle} s of settling; $(nproc) CPUs"
printf "%-16s %10s %8s %12s %12s %8s\n" state "CPU s/min" "CPU %" "UI wakes/min" "Xvfb s/min" rows
summary=()
for state in ${STATES:-diagram gauges hidden}; do
    case "$state" in
    diagram) run_state diagram --start-tab diagram ;;
    gauges) run_state gauges --start-tab gauges ;;
    hidden) run_state hidden --start-tab gauges --start-hidden ;;
    *) echo "unknown state: $state (diagram, gauges or hidden)" >&2; exit 2 ;;
    esac
done
echo
printf '%s\n' "${summary[@]}"
