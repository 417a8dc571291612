#!/usr/bin/env bash
# How long a change waits for the build on this machine, three figures:
#   first window S s   a fresh clone to the demo's first picture
#                      (bench/first_start.sh: ./scripts/run.sh --simulate)
#   test.sh S s        a fresh clone's ./scripts/test.sh: the sanitizer
#                      build and every test program
#   incremental S s    the application rebuilt in that test tree after one
#                      core source file changed
#
# Usage: bench/build_times.sh [REPOSITORY [COMMIT]]
#   default: this repository at HEAD. Clones go to temporary folders that
#   are removed afterwards; HOME and the XDG folders point there too.
# Run it on a quiet machine: a build beside it doubles the figures.
set -euo pipefail

repo="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
commit="${2:-HEAD}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/build-times.XXXXXX)"
trap 'rm -rf "$work"' EXIT

unset CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

git clone --quiet "$repo" "$work/clone"
git -C "$work/clone" checkout --quiet "$commit"
mkdir -p "$work/home"

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }

start=$(date +%s.%N)
if ! (
    cd "$work/clone"
    export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
    ./scripts/test.sh
) >"$work/test.log" 2>&1; then
    echo "test.sh failed; the end of its output:" >&2
    tail -n 30 "$work/test.log" >&2
    exit 1
fi
test_seconds=$(seconds "$start" "$(date +%s.%N)")

touch "$work/clone/core/store/DataLogger.cpp"
start=$(date +%s.%N)
cmake --build "$work/clone/build-test" -j2 --target orvane-ups-monitor >"$work/incremental.log" 2>&1
incremental_seconds=$(seconds "$start" "$(date +%s.%N)")

first=$("$here/first_start.sh" "$repo" "$commit" | sed -n 's/^first start: \([0-9]*\) s.*/\1/p')

echo "first window ${first:-?} s"
echo "test.sh $test_seconds s"
echo "incremental $incremental_seconds s"
