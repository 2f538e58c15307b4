#!/usr/bin/env bash
# The cluster benchmark on loopback (tools/cluster.sh: PostgreSQL, Redis, three HTTP nodes,
# haproxy), every figure beside its goal, ratios from one run:
#   POST api/score/s and GET api/scores/<id>/s with 1, 2 and 3 HTTP nodes on the same store
#   (one wrk per node, all at once), and 3 nodes through haproxy; the play-along burst
#   (answers/s and p99 against 2,000/s = 20,000 players in 10 s, p99 < 100 ms) through haproxy,
#   and how soon a rank is readable after; the same figures for the SQLite single node.
#   Uploads need games dealt to their players: the players get one each before the runs.
#   bench/cluster/run.sh <build dir>
# Environment: QZ_BENCH_SECONDS (10 per run), QZ_BENCH_USERS (200000), QZ_BENCH_CONNECTIONS
#              (32 per node).
set -euo pipefail
BUILD="$(cd "${1:?usage: bench/cluster/run.sh <build dir>}" && pwd)"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SECS="${QZ_BENCH_SECONDS:-10}"
USERS="${QZ_BENCH_USERS:-200000}"
CONN="${QZ_BENCH_CONNECTIONS:-32}"
SERVER="$BUILD/server/quizoria-server"
for tool in wrk curl python3 haproxy redis-server; do
  command -v "$tool" >/dev/null || { echo "missing $tool: ./quizoria.sh bench installs it" >&2; exit 1; }
done

WORK="$(mktemp -d)"
chmod 755 "$WORK"  # PostgreSQL runs as qzpg when started as root
# Ten free consecutive loopback ports: the cluster's fixed layout from its base port.
BASE="$(python3 - <<'PY'
import random, socket
for _ in range(200):
    base = random.randrange(20000, 60000, 10)
    held = []
    try:
        for p in range(base, base + 10):
            s = socket.socket(); s.bind(("127.0.0.1", p)); held.append(s)
        print(base); break
    except OSError:
        pass
    finally:
        for s in held: s.close()
PY
)"
export QZ_BUILD="$BUILD" QZ_CLUSTER_DIR="$WORK/cluster" QZ_CLUSTER_PORT="$BASE"
# Four threads a node: a request holds its thread during each store round trip.
# Games are dealt and uploaded at once here (--min-game-seconds 0).
export QZ_CLUSTER_SERVER_ARGS="--password-cost minimum --threads 4 --min-game-seconds 0"
SQLITE_PID=""
cleanup() {
  [ -n "$SQLITE_PID" ] && kill "$SQLITE_PID" 2>/dev/null || true
  "$ROOT/tools/cluster.sh" down >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

NODES=($((BASE + 2)) $((BASE + 3)) $((BASE + 4)))
PG_URL="postgresql://qzpg@127.0.0.1:$((BASE + 7))/quizoria"
REDIS_URL="redis://127.0.0.1:$((BASE + 8))"
psql_q() {
  local bin; bin="$(ls -d /usr/lib/postgresql/*/bin | tail -1)"
  if [ "$(id -u)" -eq 0 ]; then runuser -u qzpg -- "$bin/psql" -h 127.0.0.1 -p $((BASE + 7)) -U qzpg -d quizoria -tAc "$1"
  else "$bin/psql" -h 127.0.0.1 -p $((BASE + 7)) -U qzpg -d quizoria -tAc "$1"; fi
}

# CPU spent (user + system, clock ticks) by the HTTP nodes, PostgreSQL's processes and Redis,
# so each run says where its time went: "nodes/PostgreSQL/Redis" ticks.
cpu_ticks() {
  local nodes=0 pg=0 redis=0 p
  for f in "$WORK"/cluster/node*.pid; do
    p="$(cat "$f" 2>/dev/null || true)"
    [[ "$p" =~ ^[0-9]+$ && -r "/proc/$p/stat" ]] && nodes=$((nodes + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  local master; master="$(head -1 "$WORK/cluster/pg/data/postmaster.pid" 2>/dev/null || true)"
  if [[ "$master" =~ ^[0-9]+$ ]]; then
    for p in "$master" $(pgrep -P "$master" 2>/dev/null); do
      [ -r "/proc/$p/stat" ] && pg=$((pg + $(awk '{print $14 + $15}' "/proc/$p/stat")))
    done
  fi
  p="$(cat "$WORK/cluster/redis.pid" 2>/dev/null || true)"
  [[ "$p" =~ ^[0-9]+$ && -r "/proc/$p/stat" ]] && redis=$(awk '{print $14 + $15}' "/proc/$p/stat")
  echo "$nodes $pg $redis"
}
cluster_running() {
  local p; p="$(cat "$WORK/cluster/node0.pid" 2>/dev/null || true)"
  [[ "$p" =~ ^[0-9]+$ ]] && kill -0 "$p" 2>/dev/null
}
# cpu_line BEFORE AFTER SECONDS REQUESTS/S: the cores each part used and its CPU per request.
cpu_line() {
  awk -v b="$1" -v a="$2" -v s="$3" -v r="$4" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    split(b, x, " "); split(a, y, " "); n = split("nodes PostgreSQL Redis", name, " ")
    line = ""
    for (i = 1; i <= n; i++) {
      c = (y[i] - x[i]) / hz / s
      line = line sprintf("%s%s %.2f cores (%.0f us/request)", (i > 1 ? ", " : ""), name[i], c,
                          (r > 0 ? c * 1e6 / r : 0))
    }
    print line }'
}

# wrk_runs NAME SCRIPT_OR_- PATH PORT...: one wrk per port at once; prints and sets RPS, P99.
wrk_runs() {
  local name="$1" script="$2" path="$3"; shift 3
  local i=0 pids=()
  for port in "$@"; do
    local args=(-t "${WRK_T:-1}" -c $((CONN * ${WRK_T:-1})) -d "${SECS}s" --latency)
    [ "$script" != - ] && args+=(-s "$script")
    # An upload run: this wrk's own share of the games dealt for the run ($GAMES.<i>).
    QZ_BENCH_SLICES="${WRK_T:-1}" QZ_BENCH_THREADS="${WRK_T:-1}" QZ_BENCH_GAMES="${GAMES:-}.$i" \
      wrk "${args[@]}" "http://127.0.0.1:$port$path" >"$WORK/wrk.$i" 2>&1 &
    pids+=($!); i=$((i + 1))
  done
  local before; before="$(cpu_ticks)"
  for p in "${pids[@]}"; do wait "$p"; done
  local after; after="$(cpu_ticks)"
  RPS="$(cat "$WORK"/wrk.* | awk '/^Requests\/sec:/ {s += $2} END {printf "%.0f", s}')"
  P99="$(cat "$WORK"/wrk.* | awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000}
           else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}
           if (v > m) m = v} END {printf "%.1f", m}')"
  local refused; refused="$(cat "$WORK"/wrk.* | awk '/^answers/ {s += $4} END {print s + 0}')"
  rm -f "$WORK"/wrk.*
  printf '  %-44s %8s requests/s  p99 %7s ms  refused %s\n' "$name" "$RPS" "$P99" "$refused"
  cluster_running &&
    printf '  %-44s %s; load average %s\n' "" "$(cpu_line "$before" "$after" "$SECS" "$RPS")" \
      "$(cut -d' ' -f1 /proc/loadavg)"
  return 0
}

echo "== cluster benchmark: $USERS players, $SECS s a run, $(nproc) cores (shared with the load)"
"$ROOT/tools/cluster.sh" up >/dev/null
"$SERVER" seed-users "$USERS" --store "$PG_URL" --redis "$REDIS_URL" --data "$WORK/cluster/data" >/dev/null 2>&1
psql_q "SELECT id FROM users ORDER BY random() LIMIT 20000" >"$WORK/ids.txt"
PLAYER="$(head -1 "$WORK/ids.txt")"
export QZ_BENCH_IDS="$WORK/ids.txt"

# deal_games URL IDS COUNT SLICES PARTS: deals one game to each of the first COUNT players of
# IDS (a score counts only for a game dealt to its player, once), then cuts them into SLICES
# runs of PARTS files each (PARTS "inc": run k in k + 1 files, one a node): $WORK/games<run>.<part>.
deal_games() {
  local url="$1" ids="$2" count="$3" slices="$4" parts="$5"
  head -n "$count" "$ids" >"$WORK/deal-ids.txt"
  rm -f "$WORK"/dealt.txt.*
  QZ_BENCH_IDS="$WORK/deal-ids.txt" QZ_BENCH_GAMES="$WORK/dealt.txt" QZ_BENCH_THREADS=16 \
    wrk -t 16 -c 16 -d "$((count / 1000 + 20))s" -s "$ROOT/bench/server/deal_games.lua" "$url/api/game/data" \
    >"$WORK/deal.out" 2>&1 || true  # bounded: a thread left waiting ends with the run
  # wrk's first thread misses one answer here (it never ends by itself, and its tickets pair
  # with the wrong players: its uploads were all refused), so its games are left out.
  rm -f "$WORK/dealt.txt.0"
  cat "$WORK"/dealt.txt.* >"$WORK/dealt.txt"
  local dealt each k
  dealt="$(wc -l <"$WORK/dealt.txt")"
  each=$((dealt / slices))
  for k in $(seq 0 $((slices - 1))); do
    local n="$parts"
    [ "$parts" = inc ] && n=$((k + 1))
    sed -n "$((k * each + 1)),$(((k + 1) * each))p" "$WORK/dealt.txt" |
      split -n "r/$n" -d -a 1 - "$WORK/games$k."
  done
  echo "  dealt $dealt games, $each a run"
}
psql_q "SELECT id FROM users ORDER BY random()" >"$WORK/all-ids.txt"
deal_games "http://127.0.0.1:$BASE" "$WORK/all-ids.txt" "$USERS" 4 inc

declare -A UP GET
for n in 1 2 3; do
  echo "-- $n HTTP node(s), PostgreSQL + Redis"
  GAMES="$WORK/games$((n - 1))" \
    wrk_runs "POST api/score, $n node(s)" "$ROOT/bench/server/post_score.lua" /api/score "${NODES[@]:0:$n}"
  UP[$n]=$RPS
  wrk_runs "GET api/scores/<id>, $n node(s)" - "/api/scores/$PLAYER" "${NODES[@]:0:$n}"
  GET[$n]=$RPS
done
echo "-- 3 HTTP nodes through haproxy"
# As many wrk threads and connections on the balancer as on the three nodes above.
cat "$WORK"/games3.* >"$WORK/games-via.0"
WRK_T=3 GAMES="$WORK/games-via" wrk_runs "POST api/score via haproxy" "$ROOT/bench/server/post_score.lua" /api/score "$BASE"
WRK_T=3 wrk_runs "GET api/scores/<id> via haproxy" - "/api/scores/$PLAYER" "$BASE"

echo "-- play-along burst through haproxy (goal: 20,000 players in 10 s, p99 < 100 ms)"
EPISODE="$("$SERVER" episode import "$ROOT/tests/server/fixtures/episode" --store "$PG_URL" \
  --data "$WORK/cluster/data" 2>/dev/null | tail -1)"
"$SERVER" episode open "$EPISODE" --store "$PG_URL" --data "$WORK/cluster/data" >/dev/null
export QZ_BENCH_EPISODE="$EPISODE"
# The programme 1 s before question 1's countdown: its answers are taken from now until 25 s
# later (the countdown's 10 s and the 15 s of broadcast delay allowed), the burst's 10 s inside.
ON_AIR_AT=0:02:13
"$SERVER" episode on-air "$EPISODE" "$ON_AIR_AT" --store "$PG_URL" --data "$WORK/cluster/data" >/dev/null
# The audience's pace, not a flood: 212 connections (4 wrk threads, one slice of the 20,000
# players each), each answering 100 ms after its last answer came (about 106 ms apart while
# answers take some 6 ms), so about 2,000 answers a second for 10 s, each player
# once. A node that keeps up answers them all in the 10 s at the offered rate.
burst() {
  local port="$1"
  local before; before="$(cpu_ticks)"
  QZ_BENCH_SLICES=4 QZ_BENCH_DELAY_MS=100 wrk -t 4 -c 212 -d 10s --latency \
    -s "$ROOT/bench/cluster/answer.lua" "http://127.0.0.1:$port/api/playAlong/choice" >"$WORK/burst.out" 2>&1
  local after; after="$(cpu_ticks)"
  BURST_RPS="$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$WORK/burst.out")"
  BURST_N="$(awk '/^answers/ {print $2}' "$WORK/burst.out")"
  BURST_BAD="$(awk '/^answers/ {print $4}' "$WORK/burst.out")"
  BURST_P99="$(awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000}
           else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}
           printf "%.1f", v}' "$WORK/burst.out")"
  printf '  %-44s %8s answers/s  %s answers  p99 %7s ms  refused %s  %s\n' "$2" "$BURST_RPS" \
    "$BURST_N" "$BURST_P99" "$BURST_BAD" "$(burst_verdict)"
  cluster_running &&
    printf '  %-44s %s; load average %s\n' "" "$(cpu_line "$before" "$after" 10 "$BURST_RPS")" \
      "$(cut -d' ' -f1 /proc/loadavg)"
  return 0
}
# The burst's goal: the players answered in the 10 s (19,000 of 20,000 at least: the pace
# itself, 100 ms after each answer, leaves some 5 % unsent), p99 < 100 ms, none refused.
burst_verdict() {
  awk -v n="$BURST_N" -v p="$BURST_P99" -v bad="$BURST_BAD" 'BEGIN {
    print (n >= 19000 && p < 100 && bad == 0 ? "met" : "NOT met") }'
}
verdict() { awk -v v="$1" -v op="$2" -v goal="$3" 'BEGIN {
  ok = (op == "lt" ? v < goal : v >= goal); print (ok ? "met" : "NOT met") }'; }
burst "$BASE" "POST api/playAlong/choice via haproxy"
CL_BURST_RPS=$BURST_RPS CL_BURST_P99=$BURST_P99 CL_BURST_N=$BURST_N CL_BURST_VERDICT="$(burst_verdict)"
READ_MS="$(curl -s -o /dev/null -w '%{time_total}' -X POST -H 'Content-Type: application/json' \
  -d "{\"idEpisode\":$EPISODE,\"idUser\":\"$PLAYER\"}" "http://127.0.0.1:$BASE/api/playAlong/rank" |
  awk '{printf "%.1f", $1 * 1000}')"
echo "  a rank read right after the window: $READ_MS ms (goal < 1000: $(verdict "$READ_MS" lt 1000))"

echo "-- SQLite single node beside"
"$ROOT/tools/cluster.sh" down >/dev/null
mkdir -p "$WORK/sqlite"
"$SERVER" seed-users "$USERS" --data "$WORK/sqlite" >/dev/null 2>&1
python3 - "$WORK/sqlite/quizoria.sqlite" "$WORK/ids.txt" <<'PY'
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT id FROM users ORDER BY random() LIMIT 20000")
open(sys.argv[2], "w").write("".join(r[0] + "\n" for r in rows))
PY
PLAYER="$(head -1 "$WORK/ids.txt")"
SQ_PORT=$((BASE + 2))
"$SERVER" serve --host 127.0.0.1 --port "$SQ_PORT" --data "$WORK/sqlite" --threads 4 \
  --password-cost minimum --min-game-seconds 0 >"$WORK/sqlite.log" 2>&1 &
SQLITE_PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$SQ_PORT/health" && break; sleep 0.1; done
python3 - "$WORK/sqlite/quizoria.sqlite" "$WORK/all-ids.txt" <<'PY'
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT id FROM users ORDER BY random()")
open(sys.argv[2], "w").write("".join(r[0] + "\n" for r in rows))
PY
deal_games "http://127.0.0.1:$SQ_PORT" "$WORK/all-ids.txt" 40000 1 1
GAMES="$WORK/games0" wrk_runs "POST api/score, SQLite node" "$ROOT/bench/server/post_score.lua" /api/score "$SQ_PORT"
SQ_UP=$RPS
wrk_runs "GET api/scores/<id>, SQLite node" - "/api/scores/$PLAYER" "$SQ_PORT"
SQ_GET=$RPS
EPISODE="$("$SERVER" episode import "$ROOT/tests/server/fixtures/episode" --data "$WORK/sqlite" 2>/dev/null | tail -1)"
"$SERVER" episode open "$EPISODE" --data "$WORK/sqlite" >/dev/null
"$SERVER" episode on-air "$EPISODE" "$ON_AIR_AT" --data "$WORK/sqlite" >/dev/null
export QZ_BENCH_EPISODE="$EPISODE"
burst "$SQ_PORT" "POST api/playAlong/choice, SQLite node"

echo "== summary (load average $(cut -d' ' -f1-3 /proc/loadavg))"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
UP_R="$(ratio "${UP[3]}" "${UP[1]}")" GET_R="$(ratio "${GET[3]}" "${GET[1]}")"
echo "  uploads/s   1/2/3 nodes: ${UP[1]} / ${UP[2]} / ${UP[3]}   3 vs 1: $UP_R (goal >= 2: $(verdict "$UP_R" ge 2))   SQLite: $SQ_UP"
echo "  scores GET/s 1/2/3 nodes: ${GET[1]} / ${GET[2]} / ${GET[3]}   3 vs 1: $GET_R (goal >= 2: $(verdict "$GET_R" ge 2))   SQLite: $SQ_GET"
echo "  burst: $CL_BURST_N answers at $CL_BURST_RPS/s, p99 $CL_BURST_P99 ms (goal 20,000 in 10 s, p99 < 100 ms: $CL_BURST_VERDICT); rank readable in $READ_MS ms ($(verdict "$READ_MS" lt 1000))"
echo "  SQLite node burst: $BURST_N answers at $BURST_RPS/s, p99 $BURST_P99 ms"
