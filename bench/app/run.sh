#!/usr/bin/env bash
# Runs the answer screen's frame benchmark from a build directory and prints its figures, then
# bench/app/playalong.sh:
#   bench/app/run.sh build
# - logic only: budget ratio = 16.7 ms frame budget / one frame of the answer screen during the
#   countdown (app logic + engine frame, headless, no drawing); goal at least 200;
# - drawn: the same frame drawn in software at 640 x 960; goal under 4 ms.
# Each figure is printed beside its goal with the verdict (met / NOT met) and the load average.
set -euo pipefail
BUILD="${1:-build}"
BIN="$BUILD/bench/app/bench_app_answer"
if [ ! -x "$BIN" ]; then
  cmake --build "$BUILD" --target bench_app_answer
fi
"$BIN" --benchmark_counters_tabular=true "${@:2}"
# Then the play-along in step with a television (its own goals, see playalong.sh).
"$(dirname "${BASH_SOURCE[0]}")/playalong.sh" "$BUILD"
