#!/usr/bin/env bash
# bench/audiosync/run.sh BUILD_DIR: synthesises the recogniser's corpus once (cached in
# BUILD_DIR/audiosync-corpus: a 30-minute episode with its queries, and a 90-minute episode
# for the timing), fingerprints both and prints the accuracy table and the compute on one
# thread, then each goal beside its figure with the verdict (met / NOT met) and the load average.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
cmake --build "$BUILD" -j "${QZ_JOBS:-4}" --target quizoria-fingerprint quizoria-episode-corpus audiosync_bench
CACHE="$BUILD/audiosync-corpus"
TOOLS="$BUILD/tools"
# Queries a cell: 500 give a 95 % interval of about +-2.5 points near 90 % (40, a quick look,
# about +-10); each count is synthesised once into a corpus of its own (about 6 minutes).
PER_CELL="${QZ_BENCH_PER_CELL:-500}"
EPISODE="episode"
[ "$PER_CELL" = 40 ] || EPISODE="episode-$PER_CELL"
if [ ! -f "$CACHE/$EPISODE/done" ]; then
  echo "== synthesising the 30-minute episode and its queries, $PER_CELL a cell (once)"
  rm -rf "$CACHE/$EPISODE"; mkdir -p "$CACHE"
  "$TOOLS/episode_corpus/quizoria-episode-corpus" "$CACHE/$EPISODE" --minutes 30 --per-cell "$PER_CELL" --seed 1
  touch "$CACHE/$EPISODE/done"
fi
if [ ! -f "$CACHE/long/done" ]; then
  echo "== synthesising a 90-minute episode for the lookup timing (once)"
  rm -rf "$CACHE/long"; mkdir -p "$CACHE"
  "$TOOLS/episode_corpus/quizoria-episode-corpus" "$CACHE/long" --minutes 90 --per-cell 0 --seed 5
  touch "$CACHE/long/done"
fi
"$TOOLS/fingerprint/quizoria-fingerprint" "$CACHE/$EPISODE/episode.wav" "$CACHE/$EPISODE.fpr"
"$TOOLS/fingerprint/quizoria-fingerprint" "$CACHE/long/episode.wav" "$CACHE/long.fpr"
# The accuracy table matches queries on QZ_BENCH_THREADS threads (its compute column is then
# that of a shared machine); the compute goal is timed afterwards on one thread against the
# 90-minute index, on every QZ_BENCH_TIMING_EVERY-th query.
export QZ_BENCH_THREADS="${QZ_BENCH_THREADS:-4}"
export QZ_BENCH_TIMING_EVERY="${QZ_BENCH_TIMING_EVERY:-$(( PER_CELL > 100 ? 10 : 1 ))}"
echo "== goals: 5 s at +5 dB with reverberation >= 95 %, error p95 <= 25 ms, no false position,"
echo "   < 1000 ms per query on a 90-minute index, < 2 MB per hour"
"$BUILD/bench/audiosync/audiosync_bench" "$CACHE/$EPISODE" "$CACHE/$EPISODE.fpr" "$CACHE/long.fpr"
