#!/usr/bin/env bash
# quizoria-server benchmark on loopback, with 1,000,000 players loaded:
#   - wrk's threads found first: doubled until nginx no longer gains from more (printed);
#   - GET api/scores/<id> and GET api/game/data, each beside nginx serving a static file of the
#     same size (the same bytes), the two in turn;
#   - POST api/score sustained for a minute (stalls show in p99 and max);
#   - a mixed run: GET api/scores/<id> for many different players while scores are uploaded;
#   then the uploads counted in the store against the answers. Every figure is printed beside
#   its goal with the verdict and the load average; timeouts (wrk drops answers slower than
#   2 s from its latencies) are counted and fail the run, as do uploads not counted.
#   bench/server/run.sh <build dir>
# Environment: QZ_BENCH_SECONDS (10 per run), QZ_BENCH_SUSTAINED_SECONDS (60, the upload run),
#              QZ_BENCH_USERS (1000000), QZ_BENCH_SERVER_THREADS (cores / 3; nginx gets as many
#              workers), QZ_BENCH_LOAD_THREADS (wrk's first try, cores / 4),
#              QZ_BENCH_CONNECTIONS (32), QZ_BENCH_UPLOADERS (4 x 32, the uploading
#              connections of the sustained and the mixed run), QZ_BENCH_ROUNDS (2: each GET
#              peer twice, in turn).
set -euo pipefail
BUILD="$(cd "${1:?usage: bench/server/run.sh <build dir>}" && pwd)"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SECONDS_PER_RUN="${QZ_BENCH_SECONDS:-10}"
USERS="${QZ_BENCH_USERS:-1000000}"
CORES="$(nproc)"
SERVER_THREADS="${QZ_BENCH_SERVER_THREADS:-$((CORES / 3 > 0 ? CORES / 3 : 1))}"
LOAD_THREADS="${QZ_BENCH_LOAD_THREADS:-$((CORES / 4 > 0 ? CORES / 4 : 1))}"
CONNECTIONS="${QZ_BENCH_CONNECTIONS:-32}"
SUSTAINED_SECONDS="${QZ_BENCH_SUSTAINED_SECONDS:-60}"
ROUNDS="${QZ_BENCH_ROUNDS:-2}"  # ours and nginx in turn, this many times each
READERS=100000  # different players asking for their rank in the mixed run
# Uploading connections: each waits for its answer (acknowledged once on disk) before the next
# upload, so with few of them the rate only measures their round trip; at the end of a
# broadcast thousands of phones upload at once.
UPLOADERS="${QZ_BENCH_UPLOADERS:-$((4 * CONNECTIONS))}"
# shellcheck source=../common/goals.sh
. "$ROOT/bench/common/goals.sh"
SERVER="$BUILD/server/quizoria-server"

for tool in wrk nginx sqlite3 curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: ./quizoria.sh bench installs it" >&2; exit 1; }
done
if [ ! -x "$SERVER" ]; then
  cmake --build "$BUILD" --target quizoria-server
fi

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() { # url: up to 60 s for the first answer
  for _ in $(seq 600); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

# The seeded players are kept in the build folder: seeding a million takes a minute.
SEED="$BUILD/bench-server-data/seed-$USERS"
if [ ! -f "$SEED/quizoria.sqlite" ] || [ -f "$SEED/.incomplete" ]; then
  echo "== seeding $USERS players into $SEED (once)"
  rm -rf "$SEED"
  mkdir -p "$SEED"
  touch "$SEED/.incomplete"
  "$SERVER" seed-users "$USERS" --data "$SEED" 2>&1 | tail -1
  rm "$SEED/.incomplete"
fi

start_server() { # sets PORT and SERVER_PID on a fresh copy of the seeded data
  rm -rf "$WORK/data"
  cp -r "$SEED" "$WORK/data"
  PORT="$(free_port)"
  "$SERVER" serve --host 127.0.0.1 --port "$PORT" --data "$WORK/data" \
    --threads "$SERVER_THREADS" --password-cost minimum >"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  wait_for "http://127.0.0.1:$PORT/api/scores/-1"
}

stop_server() {
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID" || true
}

# wrk_to OUT THREADS CONNECTIONS SECONDS [wrk args...] URL: one wrk run, its report in OUT.
wrk_to() {
  local out="$1" threads="$2" connections="$3" seconds="$4"
  shift 4
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --timeout 2s --latency "$@" >"$out" 2>&1
}

# parse_wrk OUT: sets RPS, P99 and MAX (ms), TIMEOUTS and ERRORS (other socket errors and
# answers other than 2xx/3xx) from a wrk report.
parse_wrk() {
  local out="$1"
  RPS="$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$out")"
  local ms='function ms(v) { if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 }
                             if (v ~ /ms$/) { sub(/ms$/, "", v); return v + 0 }
                             if (v ~ /m$/) { sub(/m$/, "", v); return v * 60000 }
                             if (v ~ /s$/) { sub(/s$/, "", v); return v * 1000 } return v + 0 }'
  P99="$(awk "$ms"' $1 == "99%" {printf "%.2f", ms($2)}' "$out")"
  MAX="$(awk "$ms"' $1 == "Latency" && NF >= 4 && !done {printf "%.2f", ms($4); done = 1}' "$out")"
  TIMEOUTS="$(awk '/Socket errors:/ {gsub(/,/, ""); print $NF}' "$out")"
  TIMEOUTS="${TIMEOUTS:-0}"
  ERRORS="$(awk '/Socket errors:/ {gsub(/,/, ""); n += $4 + $6 + $8}
                 /Non-2xx or 3xx/ {n += $NF} END {print n + 0}' "$out")"
  [ -n "$RPS" ] || { echo "wrk gave no figures:" >&2; cat "$out" >&2; RPS=0; }
}

TOTAL_TIMEOUTS=0
TOTAL_ERRORS=0
# report NAME: prints the figures parse_wrk set, and adds up the timeouts and errors.
report() {
  printf '  %-40s %9s requests/s  p99 %8s ms  max %8s ms  timeouts %s  errors %s  (load %s)\n' \
    "$1" "$RPS" "$P99" "$MAX" "$TIMEOUTS" "$ERRORS" "$(load_average)"
  TOTAL_TIMEOUTS=$((TOTAL_TIMEOUTS + TIMEOUTS))
  TOTAL_ERRORS=$((TOTAL_ERRORS + ERRORS))
}

# run_wrk NAME URL [wrk args...]: one run with the chosen wrk threads, printed.
run_wrk() {
  local name="$1" url="$2"
  shift 2
  wrk_to "$WORK/wrk.out" "$LOAD_THREADS" "$CONNECTIONS" "$SECONDS_PER_RUN" "$@" "$url"
  parse_wrk "$WORK/wrk.out"
  report "$name"
}

echo "== quizoria-server benchmark: $USERS players, $SECONDS_PER_RUN s a run, $CORES cores"
start_server
BASE="http://127.0.0.1:$PORT"
# A player from the middle of the board, the ids the score runs post for, and the many
# players who ask for their rank in the mixed run.
PLAYER="$(sqlite3 "$WORK/data/quizoria.sqlite" "SELECT id FROM users WHERE row_id = $((USERS / 2 + 1))")"
sqlite3 "$WORK/data/quizoria.sqlite" "SELECT id FROM users ORDER BY random() LIMIT 10000" >"$WORK/ids.txt"
sqlite3 "$WORK/data/quizoria.sqlite" "SELECT id FROM users ORDER BY random() LIMIT $READERS" >"$WORK/readers.txt"

# nginx serves the same bytes as our answers, from a folder of its own.
NG="$WORK/nginx"
mkdir -p "$NG/html" "$NG/logs" "$NG/tmp"
# Started as root, nginx's workers run as nobody: they must be able to read the files.
chmod 755 "$WORK" "$NG" "$NG/html"
curl -s -o "$NG/html/scores.json" "$BASE/api/scores/$PLAYER"
curl -s -o "$NG/html/gamedata.json" "$BASE/api/game/data"
NGINX_PORT="$(free_port)"
cat >"$NG/nginx.conf" <<CONF
worker_processes $SERVER_THREADS;
pid $NG/nginx.pid;
error_log $NG/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $NG/tmp/body;
  proxy_temp_path $NG/tmp/proxy;
  fastcgi_temp_path $NG/tmp/fastcgi;
  uwsgi_temp_path $NG/tmp/uwsgi;
  scgi_temp_path $NG/tmp/scgi;
  default_type application/json;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $NG/html;
  }
}
CONF
nginx -p "$NG" -c "$NG/nginx.conf" -g 'daemon off;' >"$NG/logs/stdout.log" 2>&1 &
PIDS+=($!)
wait_for "http://127.0.0.1:$NGINX_PORT/scores.json"

# The load generator must not be what limits the faster peer: double wrk's threads while that
# still raises nginx by more than 5 %, and keep the count after which it no longer does.
CALIBRATION_SECONDS=$(( SECONDS_PER_RUN < 5 ? SECONDS_PER_RUN : 5 ))
echo "-- wrk threads: nginx on scores.json, ${CALIBRATION_SECONDS} s a try"
measure_nginx() { # THREADS: sets RPS
  wrk_to "$WORK/cal.out" "$1" "$(( CONNECTIONS > $1 ? CONNECTIONS : $1 ))" "$CALIBRATION_SECONDS" \
    "http://127.0.0.1:$NGINX_PORT/scores.json"
  parse_wrk "$WORK/cal.out"
}
measure_nginx "$LOAD_THREADS"
LOW_RPS="$RPS"
GAIN=""
while :; do
  MORE=$((LOAD_THREADS * 2 > CORES ? CORES : LOAD_THREADS * 2))
  [ "$MORE" -gt "$LOAD_THREADS" ] || break
  measure_nginx "$MORE"
  GAIN="$(awk -v a="$LOW_RPS" -v b="$RPS" 'BEGIN {printf "%.2f", (a > 0 ? b / a : 0)}')"
  printf '  nginx with %2d wrk threads %9s/s, with %2d: %9s/s: x %s  (load %s)\n' \
    "$LOAD_THREADS" "$LOW_RPS" "$MORE" "$RPS" "$GAIN" "$(load_average)"
  holds "$GAIN" ">" 1.05 || break
  LOAD_THREADS="$MORE"
  LOW_RPS="$RPS"
done
[ -n "$GAIN" ] || GAIN=0
echo "   server threads $SERVER_THREADS, nginx workers $SERVER_THREADS, wrk threads $LOAD_THREADS, $CONNECTIONS connections"
goal "nginx gain from twice wrk's $LOAD_THREADS threads" "$GAIN" "<=" 1.05 "x"

# compare LABEL OUR-PATH NGINX-FILE: ours and nginx in turn, ROUNDS times each (a busy machine
# drifts: alternating gives both the same share of it), the ratio of the summed rates.
compare() {
  local label="$1" ours="$2" file="$3" size round
  size="$(stat -c %s "$NG/html/$file")"
  echo "-- $label ($size bytes an answer), $ROUNDS rounds"
  local our_sum=0 their_sum=0 our_p99=0
  for round in $(seq "$ROUNDS"); do
    run_wrk "quizoria-server $label" "$BASE/$ours"
    our_sum=$((our_sum + RPS))
    our_p99="$(awk -v a="$our_p99" -v b="$P99" 'BEGIN {print (b > a ? b : a)}')"
    run_wrk "nginx static $file" "http://127.0.0.1:$NGINX_PORT/$file"
    their_sum=$((their_sum + RPS))
  done
  local ratio
  ratio="$(awk -v a="$our_sum" -v b="$their_sum" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
  goal "$label: quizoria-server / nginx" "$ratio" ">=" 0.5 "x"
  goal "$label: p99 alone (worst round)" "$our_p99" "<" 5 "ms"
}
compare "GET api/scores/<id>" "api/scores/$PLAYER" scores.json
compare "GET api/game/data" "api/game/data" gamedata.json

DB="$WORK/data/quizoria.sqlite"
stop_server
GAMES_BEFORE="$(sqlite3 "$DB" "SELECT COALESCE(SUM(games_played), 0) FROM users")"
POINTS_BEFORE="$(sqlite3 "$DB" "SELECT COALESCE(SUM(score), 0) FROM users")"
ROWS_BEFORE="$(sqlite3 "$DB" "SELECT COUNT(*) FROM games")"
PORT="$(free_port)"
# An upload counts only for a game dealt to its player (once, and after that player's previous
# upload): deal one game to each of 400,000 players beforehand, then upload each game once.
# Games are dealt and uploaded at once here (--min-game-seconds 0).
"$SERVER" serve --host 127.0.0.1 --port "$PORT" --data "$WORK/data" \
  --threads "$SERVER_THREADS" --password-cost minimum --min-game-seconds 0 \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
PIDS+=("$SERVER_PID")
wait_for "http://127.0.0.1:$PORT/api/scores/-1"
BASE="http://127.0.0.1:$PORT"

# Deal one game to every player first (a player holds one dealt game at a time); the sustained
# run uploads 80 % of them, the mixed run the rest. A run whose games run out ends early.
sqlite3 "$DB" "SELECT id FROM users ORDER BY random()" >"$WORK/upload-ids.txt"
rm -f "$WORK"/games.txt*
QZ_BENCH_IDS="$WORK/upload-ids.txt" QZ_BENCH_GAMES="$WORK/games.txt" QZ_BENCH_THREADS="$LOAD_THREADS" \
  wrk -t "$LOAD_THREADS" -c "$LOAD_THREADS" -d 600s -s "$ROOT/bench/server/deal_games.lua" \
  "$BASE/api/game/data" >"$WORK/deal.out" 2>&1 &
DEAL_PID=$!
# wrk's threads stop once their players are dealt, but wrk itself waits out its duration:
# stop it as soon as every thread has written its games (each file is written at its end).
WANTED="$(wc -l <"$WORK/upload-ids.txt")"
while kill -0 "$DEAL_PID" 2>/dev/null; do
  [ "$(cat "$WORK"/games.txt.* 2>/dev/null | wc -l)" -ge "$WANTED" ] && break
  sleep 1
done
kill "$DEAL_PID" 2>/dev/null || true
wait "$DEAL_PID" 2>/dev/null || true
cat "$WORK"/games.txt.* >"$WORK/games.txt"
DEALT="$(wc -l <"$WORK/games.txt")"
SUSTAINED_GAMES=$((DEALT * 4 / 5))
head -n "$SUSTAINED_GAMES" "$WORK/games.txt" >"$WORK/games-sustained.txt"
tail -n +"$((SUSTAINED_GAMES + 1))" "$WORK/games.txt" >"$WORK/games-mixed.txt"
echo "  dealt $DEALT games to as many players"

# answered OUT: adds the uploads wrk saw answered, and those refused, from post_score.lua's line.
ANSWERS=0
REFUSED=0
answered() {
  local a r
  read -r _ a _ r < <(grep '^answers' "$1")
  ANSWERS=$((ANSWERS + a))
  REFUSED=$((REFUSED + r))
}

echo "-- POST api/score sustained, up to ${SUSTAINED_SECONDS} s ($SUSTAINED_GAMES dealt games, 10 points a game," \
     "$UPLOADERS connections)"
QZ_BENCH_GAMES="$WORK/games-sustained.txt" QZ_BENCH_THREADS="$LOAD_THREADS" QZ_BENCH_POINTS=10 \
  wrk_to "$WORK/post.out" "$LOAD_THREADS" "$UPLOADERS" "$SUSTAINED_SECONDS" \
  -s "$ROOT/bench/server/post_score.lua" "$BASE/api/score"
parse_wrk "$WORK/post.out"
report "quizoria-server POST api/score"
answered "$WORK/post.out"
goal "POST api/score sustained ($UPLOADERS connections)" "$RPS" ">=" 20000 "/s"
goal "POST api/score sustained: p99" "$P99" "<" 50 "ms"
goal "POST api/score sustained: max" "$MAX" "<" 250 "ms"
goal "POST api/score sustained: timeouts" "$TIMEOUTS" "==" 0 ""

# Reads and uploads together: half of wrk's threads each; $CONNECTIONS connections read and
# $UPLOADERS upload.
READ_THREADS=$(( (LOAD_THREADS + 1) / 2 ))
WRITE_THREADS=$(( LOAD_THREADS / 2 > 0 ? LOAD_THREADS / 2 : 1 ))
echo "-- mixed, ${SECONDS_PER_RUN} s: GET api/scores/<id> for $READERS different players ($READ_THREADS threads," \
     "$CONNECTIONS connections) while POST api/score runs ($WRITE_THREADS threads, $UPLOADERS connections)"
QZ_BENCH_IDS="$WORK/readers.txt" \
  wrk_to "$WORK/mixed-get.out" "$READ_THREADS" "$CONNECTIONS" "$SECONDS_PER_RUN" \
  -s "$ROOT/bench/server/get_scores.lua" "$BASE/api/scores" &
READ_PID=$!
QZ_BENCH_GAMES="$WORK/games-mixed.txt" QZ_BENCH_THREADS="$WRITE_THREADS" QZ_BENCH_POINTS=10 \
  wrk_to "$WORK/mixed-post.out" "$WRITE_THREADS" "$UPLOADERS" "$SECONDS_PER_RUN" \
  -s "$ROOT/bench/server/post_score.lua" "$BASE/api/score"
wait "$READ_PID"
parse_wrk "$WORK/mixed-get.out"
report "mixed: GET api/scores/<id>, many players"
goal "mixed: GET api/scores/<id> p99" "$P99" "<" 5 "ms"
parse_wrk "$WORK/mixed-post.out"
report "mixed: POST api/score"
answered "$WORK/mixed-post.out"
goal "mixed: POST api/score" "$RPS" ">=" 20000 "/s"

stop_server  # answers every upload still in its batch, then closes the store
GAMES="$(( $(sqlite3 "$DB" "SELECT SUM(games_played) FROM users") - GAMES_BEFORE ))"
POINTS="$(( $(sqlite3 "$DB" "SELECT SUM(score) FROM users") - POINTS_BEFORE ))"
ROWS="$(( $(sqlite3 "$DB" "SELECT COUNT(*) FROM games") - ROWS_BEFORE ))"
OK_ANSWERS=$((ANSWERS - REFUSED))
# Uploads still on the wire when wrk stopped may be counted without wrk seeing the answer.
if [ "$REFUSED" -eq 0 ] && [ "$GAMES" -ge "$OK_ANSWERS" ] &&
   [ "$GAMES" -le $((OK_ANSWERS + 2 * UPLOADERS)) ] && [ "$ROWS" -eq "$GAMES" ] &&
   [ "$POINTS" -eq $((10 * GAMES)) ]; then
  COUNTED="every answered upload counted"
  LOST=0
else
  COUNTED="MISMATCH"
  LOST=1
fi
echo "  uploads answered OK $OK_ANSWERS, refused $REFUSED; counted afterwards: $GAMES games, $ROWS game rows, $POINTS points: $COUNTED"
goal "uploads refused, lost or miscounted" "$LOST" "==" 0 ""

goals_summary
if [ "$TOTAL_TIMEOUTS" -gt 0 ] || [ "$TOTAL_ERRORS" -gt 0 ] || [ "$LOST" -ne 0 ]; then
  echo "verdict: FAILED: $TOTAL_TIMEOUTS timeouts, $TOTAL_ERRORS errors, uploads: $COUNTED"
  exit 1
fi
echo "verdict: every request answered in time, every upload counted"
