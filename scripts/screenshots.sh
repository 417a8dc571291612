#!/usr/bin/env bash
# Renders every screen of the application (each page and tab, the shutdown
# warning and the dialogs) in Traditional Chinese, English and Spanish into
# PNG files, with sample values, offscreen:
#
#   ./scripts/screenshots.sh [OUTPUT]        (default: docs/screenshots)
#
# Writes OUTPUT/<zh|en|es>/<screen>.png and says on standard error where a
# text does not fit. Builds in build/ (set BUILD_DIR to use another tree).
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-docs/screenshots}"
build="${BUILD_DIR:-build}"
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
cmake --build "$build" -j2 --target orvane-screenshots
# A fixed zone, so that the clock times in the pictures do not depend on where they were made.
QT_QPA_PLATFORM=offscreen TZ="${TZ:-Asia/Taipei}" "$build/tests/app/screens/orvane-screenshots" "$out"
