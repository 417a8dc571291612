#!/usr/bin/env bash
# Renders every screen of the application (each page and tab, the shutdown
# warning and the dialogs) in Traditional Chinese, English and Spanish into
# PNG files, with sample values, offscreen:
#
#   ./scripts/screenshots.sh [OUTPUT]        (default: BUILD/screenshots)
#
# Writes OUTPUT/<zh|en|es>/<screen>.png (and <screen>-whole.png for a page
# taller than the window) and says on standard error where a text does not
# fit (and then exits with status 3). Builds in build/, or in the build tree
# BUILD_DIR names (an existing tree keeps its configuration).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build}"
out="${1:-$build/screenshots}"
bash scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
elif grep -q '^ORVANE_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
  # run.sh's tree holds only the application; the screen tour lives among
  # the tests.
  cmake -S . -B "$build" -DORVANE_BUILD_TESTS=ON
fi
cmake --build "$build" -j2 --target orvane-screenshots
# A fixed zone, so that the clock times in the pictures do not depend on
# where they were made; a leak report of a sanitizer build is not wanted here.
QT_QPA_PLATFORM=offscreen TZ="${TZ:-Asia/Taipei}" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  "$build/tests/app/screens/orvane-screenshots" "$out"
