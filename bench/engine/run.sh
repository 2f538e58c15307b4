#!/usr/bin/env bash
# Runs the engine's frame benchmark from a build directory and prints its figures:
#   bench/engine/run.sh build
# budget_ratio = 16.7 ms frame budget / measured cost (goal for BM_Frame: at least 300).
set -euo pipefail
BUILD="${1:-build}"
BIN="$BUILD/bench/engine/bench_engine_frame"
if [ ! -x "$BIN" ]; then
  cmake --build "$BUILD" --target bench_engine_frame
fi
"$BIN" --benchmark_counters_tabular=true "${@:2}"
