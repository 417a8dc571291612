#!/usr/bin/env bash
# Sets up a fresh machine, builds the application (and only it) and starts
# it. Arguments are passed to the application (for example --simulate).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF
cmake --build build -j2 --target orvane-ups-monitor
exec build/app/orvane-ups-monitor "$@"
