#!/usr/bin/env bash
# POST api/score of two quizoria-server binaries side by side, in turn (A B A B ...), under the
# same conditions: each on a fresh copy of 1,000,000 players seeded by itself, the same server
# threads and cores, the same wrk threads, connections and duration. A binary that deals games
# (--min-game-seconds in its help) uploads games dealt to their players beforehand
# (deal_games.lua); an older one, which counts any upload, gets the same bodies.
#   bench/server/compare_uploads.sh <before quizoria-server> <after quizoria-server>
# Prints per run: rate, p50, p99, max, timeouts, uploads answered and counted, the server's CPU
# per counted upload and the load average; then, per connection count, the after / before ratio
# of the summed rates beside its goal (>= 0.9: the checks cost at most 10 % of the throughput).
# Environment: QZ_COMPARE_CONNECTIONS ("32 128"), QZ_COMPARE_SECONDS (20 a run),
#              QZ_COMPARE_ROUNDS (2), QZ_COMPARE_GAMES (600000 dealt a run),
#              QZ_COMPARE_SERVER_CORES (2-7), QZ_COMPARE_LOAD_CORES (8-14).
set -euo pipefail
BEFORE="$(readlink -f "${1:?usage: compare_uploads.sh <before server> <after server>}")"
AFTER="$(readlink -f "${2:?usage: compare_uploads.sh <before server> <after server>}")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
CONNECTIONS_LIST="${QZ_COMPARE_CONNECTIONS:-32 128}"
SECONDS_PER_RUN="${QZ_COMPARE_SECONDS:-20}"
ROUNDS="${QZ_COMPARE_ROUNDS:-2}"
GAMES="${QZ_COMPARE_GAMES:-600000}"
SERVER_CORES="${QZ_COMPARE_SERVER_CORES:-2-7}"
LOAD_CORES="${QZ_COMPARE_LOAD_CORES:-8-14}"
USERS=1000000
# shellcheck source=../common/goals.sh
. "$ROOT/bench/common/goals.sh"

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [ -z "$SERVER_PID" ] || kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

for side in before after; do
  server="$BEFORE"
  [ "$side" = after ] && server="$AFTER"
  echo "== seeding $USERS players with the $side binary"
  mkdir -p "$WORK/seed-$side"
  "$server" seed-users "$USERS" --data "$WORK/seed-$side" 2>&1 | tail -1
done

# run SIDE CONNECTIONS: one upload run; appends "SIDE CONNECTIONS RATE" to $WORK/rates.
run() {
  local side="$1" connections="$2" server="$BEFORE" dealt=0 extra=()
  [ "$side" = after ] && server="$AFTER"
  local help
  help="$("$server" serve --help 2>&1 || true)"
  case "$help" in
    *--min-game-seconds*) dealt=1 extra=(--min-game-seconds 0) ;;
  esac
  rm -rf "$WORK/data" "$WORK"/games.txt*
  cp -r "$WORK/seed-$side" "$WORK/data"
  local port
  port="$(free_port)"
  taskset -c "$SERVER_CORES" "$server" serve --host 127.0.0.1 --port "$port" --data "$WORK/data" \
    --threads 4 --password-cost minimum "${extra[@]}" >"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 600); do
    curl -s -o /dev/null "http://127.0.0.1:$port/api/scores/-1" && break
    sleep 0.1
  done
  local db="$WORK/data/quizoria.sqlite"
  sqlite3 "$db" "SELECT id FROM users ORDER BY random() LIMIT $GAMES" >"$WORK/ids.txt"
  if [ "$dealt" = 1 ]; then
    QZ_BENCH_IDS="$WORK/ids.txt" QZ_BENCH_GAMES="$WORK/games.txt" QZ_BENCH_THREADS=4 \
      taskset -c "$LOAD_CORES" wrk -t 4 -c 4 -d 600s -s "$ROOT/bench/server/deal_games.lua" \
      "http://127.0.0.1:$port/api/game/data" >"$WORK/deal.out" 2>&1 &
    local deal=$!
    while kill -0 "$deal" 2>/dev/null; do
      [ "$(cat "$WORK"/games.txt.* 2>/dev/null | wc -l)" -ge "$GAMES" ] && break
      sleep 1
    done
    kill "$deal" 2>/dev/null || true
    wait "$deal" 2>/dev/null || true
    cat "$WORK"/games.txt.* >"$WORK/games.txt"
  else
    awk '{print $1, "none"}' "$WORK/ids.txt" >"$WORK/games.txt"
  fi
  local rows0 cpu0 cpu1 load0
  rows0="$(sqlite3 "$db" "SELECT COUNT(*) FROM games")"
  cpu0="$(awk '{print $14 + $15}' "/proc/$SERVER_PID/stat")"
  load0="$(cut -d' ' -f1 /proc/loadavg)"
  QZ_BENCH_GAMES="$WORK/games.txt" QZ_BENCH_THREADS=4 QZ_BENCH_POINTS=10 \
    taskset -c "$LOAD_CORES" wrk -t 4 -c "$connections" -d "${SECONDS_PER_RUN}s" --timeout 2s \
    --latency -s "$ROOT/bench/server/post_score.lua" "http://127.0.0.1:$port/api/score" \
    >"$WORK/post.out" 2>&1
  cpu1="$(awk '{print $14 + $15}' "/proc/$SERVER_PID/stat")"
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID" || true
  SERVER_PID=""
  local counted rate p50 p99 max timeouts answers ticks
  counted=$(($(sqlite3 "$db" "SELECT COUNT(*) FROM games") - rows0))
  rate="$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$WORK/post.out")"
  p50="$(awk '$1 == "50%" {print $2}' "$WORK/post.out")"
  p99="$(awk '$1 == "99%" {print $2}' "$WORK/post.out")"
  max="$(awk '$1 == "Latency" && NF >= 4 {print $4; exit}' "$WORK/post.out")"
  timeouts="$(awk '/Socket errors:/ {gsub(/,/, ""); print $NF}' "$WORK/post.out")"
  answers="$(awk '/^answers/ {print $2 " answered, " $4 " refused"}' "$WORK/post.out")"
  ticks="$(getconf CLK_TCK)"
  printf '  %-6s %4s conns %7s/s  p50 %8s  p99 %8s  max %8s  timeouts %s  %s, %s counted  %s us CPU a counted upload  (load %s-%s)\n' \
    "$side" "$connections" "$rate" "$p50" "$p99" "$max" "${timeouts:-0}" "$answers" "$counted" \
    "$(awk -v c=$((cpu1 - cpu0)) -v n="$counted" -v t="$ticks" 'BEGIN {printf "%.1f", (n > 0 ? c * 1e6 / t / n : 0)}')" \
    "$load0" "$(cut -d' ' -f1 /proc/loadavg)"
  echo "$side $connections ${rate:-0}" >>"$WORK/rates"
}

echo "== POST api/score, ${SECONDS_PER_RUN} s a run, $ROUNDS rounds, before and after in turn"
for _ in $(seq "$ROUNDS"); do
  for connections in $CONNECTIONS_LIST; do
    run before "$connections"
    run after "$connections"
  done
done
for connections in $CONNECTIONS_LIST; do
  ratio="$(awk -v c="$connections" '$2 == c && $1 == "before" {b += $3} $2 == c && $1 == "after" {a += $3}
                                    END {printf "%.2f", (b > 0 ? a / b : 0)}' "$WORK/rates")"
  goal "uploads after / before, $connections connections" "$ratio" ">=" 0.9 "x"
done
goals_summary
