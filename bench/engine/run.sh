#!/usr/bin/env bash
# Runs the engine's frame benchmark from a build directory and prints its figures:
#   bench/engine/run.sh build
# budget_ratio = 16.7 ms frame budget / measured cost (goal for BM_Frame: at least 300).
# BM_AnswerScreen* draw a typical screen during its countdown in software at 640 x 960 (goal:
# well under 4 ms) and 1125 x 2436, in ms beside the 16.7 ms budget. Extra arguments go to
# Google Benchmark (e.g. --benchmark_filter=Screen --benchmark_repetitions=5); with
# QZ_BENCH_SHOT=<folder> the last frame of each screen is saved as a PNG file.
set -euo pipefail
BUILD="${1:-build}"
BIN="$BUILD/bench/engine/bench_engine_frame"
if [ ! -x "$BIN" ]; then
  cmake --build "$BUILD" --target bench_engine_frame
fi
"$BIN" --benchmark_counters_tabular=true "${@:2}"
