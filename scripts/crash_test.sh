#!/bin/sh
# Kills the simulator build of the application at random moments while it
# writes its settings, schedules and history, and checks every file after
# each kill. Usage: scripts/crash_test.sh [APP] [--tries N] [--seed S]
# APP defaults to the test build's application.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
app=${1:-$here/../build-test/app/orvane-ups-monitor}
[ $# -gt 0 ] && shift
exec python3 "$here/crash_test.py" "$app" "$@"
