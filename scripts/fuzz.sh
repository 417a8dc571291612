#!/bin/sh
# Builds the parser fuzz target as a libFuzzer binary with Debian's clang
# and runs each parser for a given time, one after the other in a single
# process each, starting from the suite's seed corpus (tests/fuzz/corpus).
# Usage: scripts/fuzz.sh [SECONDS_PER_PARSER] [BUILD_DIR] [PARSER...]
# Needs clang-19 and libclang-rt-19-dev (apt-get install clang-19 libclang-rt-19-dev).
# With FUZZ_MERGE=1 the inputs a run found that add coverage are merged into
# the suite's seed corpus, which the test suite runs in every build.
# A fault stops that parser's run and leaves its input as crash-*, leak-* or
# timeout-* in BUILD_DIR/findings/<parser>/; add it to the seeds once mended.
# A timeout is wall time (FUZZ_TIMEOUT, 120 s): on a loaded machine under
# nice an input can wait that long for the processor, so rerun a timeout
# alone before calling it a hang.
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$here/build-fuzz}
[ $# -ge 2 ] && shift 2 || shift $#
cc=${CC:-clang-19}
cxx=${CXX:-clang++-19}

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="${CCACHE:-}" -DCMAKE_C_COMPILER_LAUNCHER="${CCACHE:-}" \
  -DORVANE_LIBFUZZER=ON -DORVANE_BUILD_APP=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target parser_fuzzer
fuzzer=$build/tests/fuzz/parser_fuzzer

# The parsers, in the order of the entry point's selector byte.
names="status identity rating settings schedules snapshot nut_driver_socket nut_replies smtp_replies channel"
only=${*:-$names}
selector=0
status=0
for name in $names; do
  case " $only " in *" $name "*) ;; *) selector=$((selector + 1)); continue ;; esac
  out=$build/findings/$name
  corpus=$build/corpus/$name
  seeds=$here/tests/fuzz/corpus/$name
  mkdir -p "$out" "$corpus" "$seeds"
  log=$out/run.log
  started=$(date +%s)
  if ORVANE_FUZZ_PARSER=$selector "$fuzzer" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-120}" \
       -artifact_prefix="$out/" -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1; then
    result=ok
  else
    result=FAULT
    status=1
  fi
  took=$(($(date +%s) - started))
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  # libFuzzer's last progress line: "#N DONE cov: C ft: F corp: K/S ..."
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  faults=$(find "$out" -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' | wc -l)
  if [ "${FUZZ_MERGE:-0}" = 1 ] && [ "$result" = ok ]; then
    ORVANE_FUZZ_PARSER=$selector "$fuzzer" -set_cover_merge=1 "$seeds" "$corpus" >>"$log" 2>&1 || true
  fi
  echo "$name: $result, ${took} s, $runs runs, cov ${cov:-?} ft ${ft:-?}, $faults faults, $(ls "$seeds" | wc -l) seeds"
  selector=$((selector + 1))
done
exit $status
