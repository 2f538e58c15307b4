#!/usr/bin/env bash
# The desktop window's figures under Xvfb, against a local quizoria-server:
#   - start to the first frame of the menu (from main(), median of 5 launches)
#   - resident memory after a played solo game (the window's automatic player)
#   - frame time p99 while the answer screen's countdown runs
#   - CPU used by the window while the menu stands still (10 s, once its animation is over)
# each printed with its goal, the verdict (met / NOT met), the load average and the 16.7 ms frame
# budget; at the desktop's default window size, then in a large 1360 x 2040 window (the memory
# and the countdown frame again, goals < 80 MB and < 8 ms).
# Usage: bench/desktop/run.sh [BUILD]; QZ_BENCH_LARGE=0 skips the large window,
# QZ_BENCH_DEFAULT=0 the default one.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
APP="$BUILD/app/desktop/quizoria"
SERVER="$BUILD/server/quizoria-server"
SCREEN="${QZ_BENCH_SCREEN:-1280x1024}"
LARGE="${QZ_BENCH_LARGE:-1}"
DEFAULT="${QZ_BENCH_DEFAULT:-1}"
LARGE_SCREEN=1440x2160  # room for a 1360 x 2040 window (2:3, --window-height 2040)
[ -x "$APP" ] && [ -x "$SERVER" ] || { echo "bench/desktop: build quizoria and quizoria-server first"; exit 1; }
command -v xvfb-run >/dev/null || { echo "bench/desktop: xvfb-run is not installed (xvfb)"; exit 1; }
PY=/usr/bin/python3; [ -x "$PY" ] || PY=python3

WORK="$(mktemp -d "${TMPDIR:-/tmp}/qz-bench-desktop-XXXXXX")"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
"$SERVER" serve --host 127.0.0.1 --port 0 --data "$WORK/server" --password-cost minimum \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
BASE=""
for _ in $(seq 1 100); do
  BASE="$(grep -o 'listening on http://127.0.0.1:[0-9]*/' "$WORK/server.log" | head -1 | sed 's/listening on //')"
  [ -n "$BASE" ] && break
  sleep 0.1
done
[ -n "$BASE" ] || { cat "$WORK/server.log"; exit 1; }

cat >"$WORK/game.txt" <<'STEPS'
waitFor JOUER 8000
wait 2500
tap JOUER
waitFor Non 3000
tap Non
waitScene scene_choose_person 20000
autoplay 300000
tap Non
waitScene scene_menu 5000
wait 1000
quit
STEPS

# inside.sh TAG [app options...]: five launches to the menu, then a played game, under Xvfb.
cat >"$WORK/inside.sh" <<INSIDE
set -u
tag="\$1"; shift
for i in 1 2 3 4 5; do
  SDL_AUDIODRIVER=dummy "$APP" --server "$BASE" --data "$WORK/app-\$tag" --mute --quit-after 800 "\$@" \
    2>/dev/null | grep '^first frame'
done >"$WORK/first-\$tag.txt"
# The window's CPU while the menu stands still (10 s, once its animation is over).
SDL_AUDIODRIVER=dummy "$APP" --server "$BASE" --data "$WORK/app-\$tag" --mute --quit-after 20000 "\$@" \
  >/dev/null 2>&1 &
APP_PID=\$!
sleep 6
T0=\$(awk '{print \$14 + \$15}' /proc/\$APP_PID/stat)
sleep 10
T1=\$(awk '{print \$14 + \$15}' /proc/\$APP_PID/stat)
echo "\$T0 \$T1 \$(getconf CLK_TCK) 10" >"$WORK/idle-\$tag.txt"
wait \$APP_PID
SDL_AUDIODRIVER=dummy "$APP" --server "$BASE" --data "$WORK/app-\$tag" --mute --script "$WORK/game.txt" \
  --stats "$WORK/stats-\$tag.json" "\$@" >"$WORK/game-\$tag.log" 2>&1
INSIDE

# report TAG FRAME_GOAL_MS: the figures of one window size, each beside its goal.
report() {
  grep -q '^script passed' "$WORK/game-$1.log" || {
    echo "the game did not play to its end:"; tail -20 "$WORK/game-$1.log"; return 1; }
  "$PY" - "$WORK/first-$1.txt" "$WORK/stats-$1.json" "$2" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$WORK/idle-$1.txt" <<'REPORT'
import json, re, statistics, sys
t0, t1, hz, secs = (float(v) for v in open(sys.argv[5]).read().split())
idle = 100 * (t1 - t0) / hz / secs
firsts = [int(re.search(r"after (\d+) ms", l).group(1)) for l in open(sys.argv[1]) if "after" in l]
size = re.search(r"\((\d+ x \d+) pixels\)", open(sys.argv[1]).read())
stats = json.load(open(sys.argv[2]))
frame_goal = float(sys.argv[3])
load = sys.argv[4]
scenes = stats["scenes"]
count = scenes.get("scene_answer_question (countdown)", {})
budget = 1000 / 60
def verdict(ok):
    return "met" if ok else "NOT met"
first = statistics.median(firsts) if firsts else float("nan")
rss = stats['rssKib'] / 1024
p99 = count.get('p99Ms', 0)
print(f"window {size.group(1) if size else '?'} pixels (load {load})")
print(f"{'figure':44} {'measured':>10} {'goal':>9} {'verdict':>8} {'budget':>9}")
print(f"{'start to first frame of the menu (median)':44} {first:>7.0f} ms {'< 300 ms':>9} {verdict(first < 300):>8}")
print(f"{'resident memory after a played game':44} {rss:>7.1f} MB {'< 80 MB':>9} {verdict(rss < 80):>8}")
print(f"{'CPU while the menu stands still':44} {idle:>8.1f} % {'< 1 %':>9} {verdict(idle < 1):>8}")
print(f"{'frame time p99, answer countdown':44} {p99:>7.2f} ms {'< %g ms' % frame_goal:>9} "
      f"{verdict(count.get('frames', 0) > 0 and p99 < frame_goal):>8} {budget:>6.1f} ms")
print(f"{'  of which drawing (p99)':44} {count.get('renderP99Ms', 0):>7.2f} ms")
print(f"{'  frames measured':44} {count.get('frames', 0):>10}")
print("per screen (frames, p50 / p99 / max ms):")
for name, s in sorted(scenes.items()):
    print(f"  {name:42} {s['frames']:>6}  {s['p50Ms']:6.2f} / {s['p99Ms']:6.2f} / {s['maxMs']:6.2f}")
REPORT
}

STATUS=0
if [ "$DEFAULT" != 0 ]; then
  echo "bench/desktop: window under Xvfb ($SCREEN), back-end $BASE; a full solo game takes ~2.5 min"
  xvfb-run -a -s "-screen 0 ${SCREEN}x24" bash "$WORK/inside.sh" default
  report default 4 || STATUS=1
fi
if [ "$LARGE" != 0 ]; then
  echo
  echo "bench/desktop: a 1360 x 2040 window under Xvfb ($LARGE_SCREEN), another solo game"
  xvfb-run -a -s "-screen 0 ${LARGE_SCREEN}x24" bash "$WORK/inside.sh" large --window-height 2040
  report large 8 || STATUS=1
fi
exit "$STATUS"
