#!/usr/bin/env bash
# Sets up a fresh machine, builds the project and starts the application.
# Arguments are passed to the application (for example --simulate).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2

app=build/app/orvane-ups-monitor
if [ -x "$app" ]; then
  exec "$app" "$@"
fi

echo
echo "The desktop application is not part of this build yet. Built and runnable:"
find build -maxdepth 3 -type f -executable \( -path 'build/bench/*' -o -path 'build/tests/*' -o -path 'build/sim/*' \) \
  ! -name '*.so*' | sort | sed 's/^/  /'
