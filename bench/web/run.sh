#!/usr/bin/env bash
# The web app's figures in headless chromium, against a local quizoria-server serving
# build-web/www: navigation to the menu's first frame cold and from the service worker's
# cache, what a first visit downloads compressed, the frame time p99 on the answer screen,
# and the compute of one 5 s recognition of the demo broadcast in the page; each beside its
# goal with the verdict (met / NOT met) and the load average.
# Usage: bench/web/run.sh [BUILD] (the web app must be built: build-web/www).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
WWW="${QZ_WEB_WWW:-$ROOT/build-web/www}"
SERVER="$BUILD/server/quizoria-server"
# shellcheck source=../common/goals.sh
. "$ROOT/bench/common/goals.sh"
[ -x "$SERVER" ] || { echo "bench/web: build quizoria-server first"; exit 1; }
[ -f "$WWW/index.html" ] || { echo "bench/web: build the web app first (build-web/www)"; exit 1; }
# The demo episode (built once into BUILD/episode-demo) gives the recognition its broadcast.
cmake --build "$BUILD" -j "${QZ_JOBS:-4}" --target episode-demo >/dev/null ||
  { echo "bench/web: the demo episode could not be built"; exit 1; }
OUT="$(python3 "$ROOT/bench/web/web_bench.py" "$SERVER" "$WWW" "$BUILD/episode-demo")" ||
  { echo "$OUT"; exit 1; }
echo "$OUT"
figure() { echo "$OUT" | awk -v k="$1" '$1 == k {print $2}'; }
echo "== web app (headless chromium, loopback)"
goal "navigation to the menu drawn, cold" "$(figure cold_ms)" "<" 1500 ms
goal "navigation to the menu drawn, service worker" "$(figure cached_ms)" "<" 500 ms
goal "first visit download, compressed" "$(figure first_visit_mb)" "<" 4 MB
goal "frame time p99, answer screen" "$(figure frame_p99_ms)" "<" 8 ms
goal "one 5 s recognition in the page, compute" "$(figure recognition_ms)" "<" 1000 ms
echo "  its longest step (the most one frame carries): $(figure recognition_longest_step_ms) ms" \
  "of $(figure recognition_steps) steps; recognised: $(figure recognition_recognised)," \
  "position off by $(figure recognition_position_error_ms) ms"
goals_summary
[ "$GOALS_MISSED" -eq 0 ]
