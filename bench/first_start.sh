#!/usr/bin/env bash
# How long a new user waits for the window: a fresh clone, an empty build
# folder and no compiler cache, then `./scripts/run.sh --simulate` under a
# virtual X server, timed until the window's first picture is saved.
#
# Usage: bench/first_start.sh [REPOSITORY [COMMIT]]
#   default: this repository at HEAD. The clone goes to a temporary folder
#   that is removed afterwards; HOME and the XDG folders point there too, so
#   the demo's data never lands in the user's folders.
#   TIME_LIMIT  seconds to wait for the window before giving up (default 3600)
#
# Prints the seconds from the start of run.sh until the window appeared, and
# how many objects the build compiled on the way.
set -euo pipefail

repo="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
commit="${2:-HEAD}"
limit="${TIME_LIMIT:-3600}"
work="$(mktemp -d /tmp/first-start.XXXXXX)"
app_pid=""
cleanup() {
    if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill -TERM -- "-$app_pid" 2>/dev/null || kill -TERM "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

git clone --quiet "$repo" "$work/clone"
git -C "$work/clone" checkout --quiet "$commit"
mkdir -p "$work/home"

# No compiler cache: a new user has none.
unset CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

shot="$work/window.png"
start=$(date +%s.%N)
(
    cd "$work/clone"
    export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
    exec setsid xvfb-run -a ./scripts/run.sh --simulate --screenshot "$shot"
) >"$work/run.log" 2>&1 &
app_pid=$!

while [[ ! -s "$shot" ]]; do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        echo "run.sh ended before the window appeared; its output:" >&2
        tail -n 30 "$work/run.log" >&2
        exit 1
    fi
    if (( $(date +%s) - ${start%.*} > limit )); then
        echo "no window within $limit s" >&2
        exit 1
    fi
    sleep 0.5
done
end=$(date +%s.%N)

objects=$(find "$work/clone/build" -name '*.o' | wc -l)
awk -v s="$start" -v e="$end" -v n="$objects" \
    'BEGIN { printf "first start: %.0f s until the window appeared (%d objects compiled)\n", e - s, n }'
