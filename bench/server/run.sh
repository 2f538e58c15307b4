#!/usr/bin/env bash
# quizoria-server benchmark on loopback, with 1,000,000 players loaded:
#   GET api/scores/<id> and GET api/game/data, each beside nginx serving a static file of the
#   same size (the same bytes), then POST api/score sustained with the count checked after.
#   bench/server/run.sh <build dir>
# Environment: QZ_BENCH_SECONDS (10 per run), QZ_BENCH_USERS (1000000),
#              QZ_BENCH_SERVER_THREADS (cores / 3; nginx gets as many workers),
#              QZ_BENCH_LOAD_THREADS (cores / 4), QZ_BENCH_CONNECTIONS (32).
set -euo pipefail
BUILD="$(cd "${1:?usage: bench/server/run.sh <build dir>}" && pwd)"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SECONDS_PER_RUN="${QZ_BENCH_SECONDS:-10}"
USERS="${QZ_BENCH_USERS:-1000000}"
CORES="$(nproc)"
SERVER_THREADS="${QZ_BENCH_SERVER_THREADS:-$((CORES / 3 > 0 ? CORES / 3 : 1))}"
LOAD_THREADS="${QZ_BENCH_LOAD_THREADS:-$((CORES / 4 > 0 ? CORES / 4 : 1))}"
CONNECTIONS="${QZ_BENCH_CONNECTIONS:-32}"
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

# run_wrk NAME URL [wrk args...]: prints one line; sets RPS and P99 (ms).
run_wrk() {
  local name="$1" url="$2"
  shift 2
  local out="$WORK/wrk.out"
  wrk -t "$LOAD_THREADS" -c "$CONNECTIONS" -d "${SECONDS_PER_RUN}s" --latency "$@" "$url" >"$out" 2>&1
  RPS="$(awk '/^Requests\/sec:/ {print $2}' "$out")"
  P99="$(awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000}
           else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}
           printf "%.2f", v}' "$out")"
  local errors
  errors="$(awk '/Non-2xx|Socket errors/ {print}' "$out" | tr '\n' ' ')"
  printf '  %-34s %10.0f requests/s   p99 %7s ms  %s\n' "$name" "$RPS" "$P99" "$errors"
}

echo "== quizoria-server benchmark: $USERS players, $SECONDS_PER_RUN s a run, $CORES cores"
echo "   server threads $SERVER_THREADS, nginx workers $SERVER_THREADS, wrk threads $LOAD_THREADS, $CONNECTIONS connections"
start_server
BASE="http://127.0.0.1:$PORT"
# A player from the middle of the board, and the ids the score run posts for.
PLAYER="$(sqlite3 "$WORK/data/quizoria.sqlite" "SELECT id FROM users WHERE row_id = $((USERS / 2 + 1))")"
sqlite3 "$WORK/data/quizoria.sqlite" "SELECT id FROM users ORDER BY random() LIMIT 10000" >"$WORK/ids.txt"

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

SUMMARY=()
compare() { # label our-path nginx-file
  local label="$1" ours="$2" file="$3" size
  size="$(stat -c %s "$NG/html/$file")"
  echo "-- $label ($size bytes an answer)"
  run_wrk "quizoria-server $label" "$BASE/$ours"
  local our_rps="$RPS" our_p99="$P99"
  run_wrk "nginx static $file" "http://127.0.0.1:$NGINX_PORT/$file"
  local ratio
  ratio="$(awk -v a="$our_rps" -v b="$RPS" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
  echo "  ratio quizoria-server / nginx: $ratio (goal >= 0.5), our p99 $our_p99 ms (goal < 5)"
  SUMMARY+=("$(printf '%-22s %9.0f/s p99 %6s ms | nginx %9.0f/s p99 %6s ms | ratio %s' \
    "$label" "$our_rps" "$our_p99" "$RPS" "$P99" "$ratio")")
}
compare "GET api/scores/<id>" "api/scores/$PLAYER" scores.json
compare "GET api/game/data" "api/game/data" gamedata.json

echo "-- POST api/score sustained (a game dealt to each player first, 10 points a game)"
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
sqlite3 "$DB" "SELECT id FROM users ORDER BY random() LIMIT 400000" >"$WORK/upload-ids.txt"
rm -f "$WORK"/games.txt*
QZ_BENCH_IDS="$WORK/upload-ids.txt" QZ_BENCH_GAMES="$WORK/games.txt" QZ_BENCH_THREADS="$LOAD_THREADS" \
  wrk -t "$LOAD_THREADS" -c "$LOAD_THREADS" -d 300s -s "$ROOT/bench/server/deal_games.lua" \
  "http://127.0.0.1:$PORT/api/game/data" >"$WORK/deal.out" 2>&1
cat "$WORK"/games.txt.* >"$WORK/games.txt"
echo "  dealt $(wc -l <"$WORK/games.txt") games to as many players"
QZ_BENCH_GAMES="$WORK/games.txt" QZ_BENCH_THREADS="$LOAD_THREADS" QZ_BENCH_POINTS=10 \
  run_wrk "quizoria-server POST api/score" "http://127.0.0.1:$PORT/api/score" \
  -s "$ROOT/bench/server/post_score.lua"
POST_RPS="$RPS"
POST_P99="$P99"
read -r _ ANSWERS _ REFUSED < <(grep '^answers' "$WORK/wrk.out")
stop_server  # answers every upload still in its batch, then closes the store
GAMES="$(( $(sqlite3 "$DB" "SELECT SUM(games_played) FROM users") - GAMES_BEFORE ))"
POINTS="$(( $(sqlite3 "$DB" "SELECT SUM(score) FROM users") - POINTS_BEFORE ))"
ROWS="$(( $(sqlite3 "$DB" "SELECT COUNT(*) FROM games") - ROWS_BEFORE ))"
OK_ANSWERS=$((ANSWERS - REFUSED))
# Uploads still on the wire when wrk stopped may be counted without wrk seeing the answer.
if [ "$REFUSED" -eq 0 ] && [ "$GAMES" -ge "$OK_ANSWERS" ] &&
   [ "$GAMES" -le $((OK_ANSWERS + CONNECTIONS)) ] && [ "$ROWS" -eq "$GAMES" ] &&
   [ "$POINTS" -eq $((10 * GAMES)) ]; then
  VERDICT="every answered upload counted"
else
  VERDICT="MISMATCH"
fi
echo "  answered OK $OK_ANSWERS, refused $REFUSED; counted afterwards: $GAMES games, $ROWS game rows, $POINTS points: $VERDICT"
SUMMARY+=("$(printf '%-22s %9.0f/s p99 %6s ms | goal 20000/s | %s' \
  "POST api/score" "$POST_RPS" "$POST_P99" "$VERDICT")")

echo "== summary"
for line in "${SUMMARY[@]}"; do echo "  $line"; done
[ "$VERDICT" != MISMATCH ]
