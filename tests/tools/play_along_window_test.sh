#!/usr/bin/env bash
# play_along_window_test.sh QUIZORIA: the desktop runner's --play-along opens the play-along's
# welcome right after start-up, in a real window under Xvfb, and "Revenir en arrière" leads
# to the main menu. No back-end is needed: the welcome keeps asking a closed loopback port.
# Exits 0 when the window did it and quit cleanly, 77 when there is no Xvfb.
set -uo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qz-play-along-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
cat >"$WORK/steps.txt" <<'STEPS'
waitScene scene_new_playalong_game 10000
waitFor "Comment jouer" 10000
tap "Revenir en arrière"
waitScene scene_menu 10000
quit
STEPS
# Under AddressSanitizer: system libraries' own leaks are not this program's.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$HERE/../desktop/lsan.supp"
SDL_AUDIODRIVER=dummy timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$APP" --play-along --server http://127.0.0.1:9/ --data "$WORK/app" --mute \
  --window-height 720 --script "$WORK/steps.txt" >"$WORK/window.log" 2>&1
RC=$?
cat "$WORK/window.log"
[ $RC -eq 0 ] || { echo "the window ended with status $RC"; exit 1; }
grep -q '^script passed' "$WORK/window.log" || { echo "the script did not pass"; exit 1; }
grep -q 'nobody is signed in' "$WORK/window.log" || { echo "no notice that nobody is signed in"; exit 1; }
echo "the play-along opened from the command line"
