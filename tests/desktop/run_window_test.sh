#!/usr/bin/env bash
# One desktop-window test: CASE QUIZORIA SERVER OUTDIR.
#   SoloGame     the menu is drawn (JOUER's white text in its box), JOUER -> "Non" opens a
#                solo game against the server: askers' faces, a bet, the answer screen
#   AndroidKeys  on the Android platform: the top bar opens the login screen, typed text and
#                Backspace edit the focused field, Escape goes back, Backspace on the menu
#                closes the app
# Exits 0 when the window did all of it and quit cleanly, 77 when there is no Xvfb.
set -uo pipefail
CASE="$1" APP="$2" SERVER="$3" OUT="$4"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
# Debian's python3, which has python3-pil (a python of one's own may come first on PATH).
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
rm -rf "$OUT" && mkdir -p "$OUT"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qz-desktop-XXXXXX")"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The back-end on a free loopback port, seeded into a fresh data folder.
"$SERVER" serve --host 127.0.0.1 --port 0 --data "$WORK/server" --password-cost minimum \
  >"$OUT/server.log" 2>&1 &
SERVER_PID=$!
BASE=""
for _ in $(seq 1 100); do
  BASE="$(grep -o 'listening on http://127.0.0.1:[0-9]*/' "$OUT/server.log" | head -1 | sed 's/listening on //')"
  [ -n "$BASE" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$BASE" ]; then echo "the server did not start:"; cat "$OUT/server.log"; exit 1; fi
echo "server at $BASE"

case "$CASE" in
  SoloGame)
    ARGS=(--profile phone)
    cat >"$WORK/steps.txt" <<STEPS
waitFor JOUER 8000
# the launch animation (200 ms, then 1.6 s) has ended
wait 2500
screenshot $OUT/menu.png
tap JOUER
waitFor Non 3000
wait 400
screenshot $OUT/alert.png
tap Non
waitScene scene_choose_person 20000
wait 1200
screenshot $OUT/faces.png
tap #face1
waitScene scene_bet 5000
waitScene scene_answer_question 10000
waitFor #rowA 10000
wait 1500
screenshot $OUT/answer.png
quit
STEPS
    ;;
  AndroidKeys)
    ARGS=(--profile android)
    cat >"$WORK/steps.txt" <<STEPS
waitFor JOUER 8000
# on Android the launch animation starts after 1.5 s
wait 3600
tap "Se connecter"
waitScene scene_login 5000
wait 600
tap field:Email :
type "joueur@example.orgz"
waitFor joueur@example.orgz 3000
key backspace
waitFor joueur@example.org 3000
screenshot $OUT/login.png
key escape
waitScene scene_menu 5000
wait 600
key backspace
waitExit 5000
STEPS
    ;;
  *) echo "unknown case $CASE"; exit 2 ;;
esac

# Under AddressSanitizer: system libraries' own leaks are not this program's.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$HERE/lsan.supp"
SDL_AUDIODRIVER=dummy timeout 150 xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$APP" "${ARGS[@]}" --server "$BASE" --data "$WORK/app" --mute --window-height 720 \
  --script "$WORK/steps.txt" >"$OUT/window.log" 2>&1
RC=$?
cat "$OUT/window.log"
if [ $RC -ne 0 ]; then echo "the window ended with status $RC"; exit 1; fi
grep -q '^script passed' "$OUT/window.log" || { echo "the script did not pass"; exit 1; }

if [ "$CASE" = SoloGame ]; then
  BOX="$(grep -o 'tapped JOUER (window pixels [0-9 ]*)' "$OUT/window.log" | grep -o '[0-9][0-9 ]*[0-9]')"
  "$PY" "$HERE/check_window.py" solo "$OUT" $BOX || exit 1
else
  "$PY" "$HERE/check_window.py" login "$OUT" || exit 1
fi
echo "window test $CASE passed"
