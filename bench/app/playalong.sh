#!/usr/bin/env bash
# The play-along in step with a television, on the headless phone's virtual clock with the
# real recogniser and the demo episode (built once into BUILD/episode-demo):
#   bench/app/playalong.sh build
# - the countdown's offset from the television's: the largest over every digit change of the
#   questions played in step; goal within one frame of the broadcast (its script's frame rate);
# - back in step after a 3-minute advertising break of unplanned length, from its end;
#   goal <= 10 s;
# - back in step after a resume, from the resume (30 s suspended, resumed mid-question, with the
#   answer screen of the moment up); goal <= 5 s;
# - back in step after the television itself was paused for 30 s (time shift), from the end of
#   the pause; goal <= 5 s, as after a resume.
# Each figure is printed beside its goal with the verdict (met / NOT met) and the load average.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
# shellcheck source=../common/goals.sh
source "$ROOT/bench/common/goals.sh"
cmake --build "$BUILD" -j "${QZ_JOBS:-4}" --target episode-demo bench_app_playalong
OUT="$("$BUILD/bench/app/bench_app_playalong" "$BUILD/episode-demo")"
figure() { awk -v k="$1" '$1 == k { print $2 }' <<<"$OUT"; }
echo "== play-along against the demo episode (details)"
grep -v '^countdown_offset_ms\|^break_back\|^resume_back\|^tv_pause_back' <<<"$OUT" | sed 's/^/  /'
echo "== figures"
goal "countdown offset from the broadcast's (max)" "$(figure countdown_offset_ms)" "<=" \
  "$(figure broadcast_frame_ms)" ms
goal "back in step after a 3-min break, from its end" "$(figure break_back_in_step_s)" "<=" 10 s
goal "back in step after a 30 s suspension (resume)" "$(figure resume_back_in_step_s)" "<=" 5 s
goal "back in step after a 30 s pause of the TV" "$(figure tv_pause_back_in_step_s)" "<=" 5 s
goals_summary
