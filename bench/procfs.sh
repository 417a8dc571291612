# Shared by the bench scripts (sourced): a process's figures from /proc, and
# a scratch folder with the processes started for a run, all gone at exit.

# Time on a CPU of all the threads of process $1, in nanoseconds (the
# scheduler's own count: the 10 ms tick of /proc/PID/stat is too coarse for
# processes that use a few ticks a minute).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ total += $1 } END { printf "%d\n", total }'; }
# Resident and proportional memory of process $1, in kB.
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
# The direct child of process $1 whose command name is $2.
child_named() { ps --ppid "$1" -o pid=,comm= | awk -v n="$2" '$2 == n { print $1; exit }'; }

# `$tmp` is the run's scratch folder; every pid added to `pids` is stopped
# when the script exits, then the folder goes.
start_scratch() {
    tmp="$(mktemp -d)"
    pids=()
    trap stop_scratch EXIT
}
stop_scratch() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
