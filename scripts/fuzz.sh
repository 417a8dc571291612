#!/bin/sh
# Builds the parser fuzz target as a libFuzzer binary with Debian's clang
# and runs each parser for a given time, from the suite's seed corpus.
# Usage: scripts/fuzz.sh [SECONDS_PER_PARSER] [BUILD_DIR]
# Needs clang-19 and libclang-rt-19-dev (apt-get install clang-19 libclang-rt-19-dev).
# A fault stops that parser's run and leaves its input as crash-* in
# BUILD_DIR/findings/<parser>/; add it to the suite's seeds once mended.
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$here/build-fuzz}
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
names="status identity rating settings schedules snapshot nut_driver_socket nut_replies smtp_replies"
selector=0
status=0
for name in $names; do
  out=$build/findings/$name
  corpus=$build/corpus/$name
  mkdir -p "$out" "$corpus"
  log=$out/run.log
  if ORVANE_FUZZ_PARSER=$selector "$fuzzer" -max_total_time="$seconds" -artifact_prefix="$out/" \
       -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    result=ok
  else
    result=FAULT
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  echo "$name: $result, $runs runs in ${seconds} s"
  selector=$((selector + 1))
done
exit $status
