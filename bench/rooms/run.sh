#!/usr/bin/env bash
# Rooms benchmark: rooms of two WebSocket clients relaying events through quizoria-rooms on
# loopback, beside a raw TCP echo of the same message size, in one run.
#   bench/rooms/run.sh <build dir>
# Environment: QZ_BENCH_ROOMS (10000), QZ_BENCH_SECONDS (10), QZ_BENCH_SERVICE_THREADS (8),
#              QZ_BENCH_LOAD_THREADS (8), QZ_BENCH_SIZE (128 bytes a message),
#              QZ_BENCH_PIN_FROM (first CPU of the pinned load threads; default: the last CPUs;
#              -1 leaves them to the scheduler).
# The relay and the echo use the same client code, the same threads and the same frames; the
# echo server runs as many threads as the service. Each figure is printed beside its goal with the
# verdict and the load average (other work on the machine moves them): relay p99 at the paced
# load, no message lost or reordered and no client refused in any run, saturated throughput
# against the echo's; the service's CPU per relayed event is printed beside the echo's (while the
# service keeps up, the paced throughput says nothing).
set -euo pipefail
BUILD="$(cd "${1:?usage: bench/rooms/run.sh <build dir>}" && pwd)"
ROOMS="${QZ_BENCH_ROOMS:-10000}"
RUN_SECONDS="${QZ_BENCH_SECONDS:-10}"
SVC_THREADS="${QZ_BENCH_SERVICE_THREADS:-8}"
LOAD_THREADS="${QZ_BENCH_LOAD_THREADS:-8}"
CPUS="$(nproc)"
PIN_FROM="${QZ_BENCH_PIN_FROM:-$((CPUS > LOAD_THREADS ? CPUS - LOAD_THREADS : -1))}"
SIZE="${QZ_BENCH_SIZE:-128}"
SAT_ROOMS=1000
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../common/goals.sh
. "$ROOT/bench/common/goals.sh"
BENCH="$BUILD/bench/rooms/rooms_bench"
SERVICE="$BUILD/rooms/quizoria-rooms"
for b in "$BENCH" "$SERVICE"; do
  [ -x "$b" ] || { echo "missing $b: build the targets rooms_bench and quizoria-rooms" >&2; exit 1; }
done

# Every process holds one socket per client: raise the open-file limit as far as allowed.
need=$((2 * ROOMS + 64))
hard="$(ulimit -Hn)"
if [ "$hard" != unlimited ] && [ "$hard" -lt "$need" ]; then
  ulimit -n "$hard"
  fit=$(((hard - 64) / 2))
  echo "note: the open-file hard limit is $hard; running $fit rooms instead of $ROOMS"
  ROOMS=$fit
else
  ulimit -n "$need"
fi

# The service checks the ticket of every hello; the load generator mints them on the same key.
QZ_ROOMS_SECRET="$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')"
export QZ_ROOMS_SECRET

LOG="$(mktemp -d)"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$LOG"; }
trap cleanup EXIT

# start_server NAME CMD...: starts a server printing its port, sets PORT.
start_server() {
  local name="$1"; shift
  "$@" > "$LOG/$name.out" 2>&1 &
  PIDS+=($!)
  PORT=""
  for _ in $(seq 1 50); do
    PORT="$(grep -oE '(PORT |127\.0\.0\.1:)[0-9]+' "$LOG/$name.out" | grep -oE '[0-9]+$' | head -1 || true)"
    [ -n "$PORT" ] && return 0
    sleep 0.1
  done
  echo "$name did not start:" >&2; cat "$LOG/$name.out" >&2; exit 1
}

echo "== rooms: $ROOMS rooms x 2 clients, an event every 100 ms each, ${RUN_SECONDS}s, ${SIZE}-byte messages"
# Every load client comes from 127.0.0.1: no cap per address here.
start_server rooms "$SERVICE" --port 0 --threads "$SVC_THREADS" --rate 1000 --burst 1000 --heartbeat-ms 10000 \
  --max-connections-per-address 0
ROOMS_PORT=$PORT
ROOMS_PID=${PIDS[-1]}
start_server echo "$BENCH" echo-server --port 0 --threads "$SVC_THREADS"
ECHO_PORT=$PORT
ECHO_PID=${PIDS[-1]}

echo "   service threads $SVC_THREADS, load threads $LOAD_THREADS (pinned from CPU $PIN_FROM), $CPUS CPUs"
common=(--threads "$LOAD_THREADS" --seconds "$RUN_SECONDS" --size "$SIZE" --pin-from "$PIN_FROM")
run() {  # run NAME SERVER_PID ARGS...: one measurement, the server's CPU measured by the client
  local name="$1" server="$2"; shift 2
  local before; before="$(load_average)"
  "$BENCH" "$@" "${common[@]}" --server-pid "$server" | tee "$LOG/$name.txt"
  echo "       load average before: $before, after: $(load_average)"
}
field() { grep -oE "$2=[-0-9.]+" "$LOG/$1.txt" | head -1 | cut -d= -f2; }  # field RUN NAME
per_event() { grep -oE '[0-9.]+ us per event' "$LOG/$1.txt" | cut -d' ' -f1; }
run relay "$ROOMS_PID" relay --port "$ROOMS_PORT" --rooms "$ROOMS" --interval-ms 100
run echo "$ECHO_PID" echo --port "$ECHO_PORT" --conns $((2 * ROOMS)) --interval-ms 100

echo "== saturation: $SAT_ROOMS rooms (and $((2 * SAT_ROOMS)) echo connections), next message on arrival"
run relay-sat "$ROOMS_PID" relay --port "$ROOMS_PORT" --rooms "$SAT_ROOMS" --interval-ms 0
run echo-sat "$ECHO_PID" echo --port "$ECHO_PORT" --conns $((2 * SAT_ROOMS)) --interval-ms 0

echo "== figures"
for r in relay echo relay-sat echo-sat; do
  printf '  %-10s %9s msgs/s  p99 %7s ms  server %6s us per event\n' \
    "$r" "$(field "$r" msgs/s)" "$(field "$r" p99)" "$(per_event "$r")"
done
awk -v r="$(per_event relay)" -v e="$(per_event echo)" -v rs="$(per_event relay-sat)" \
    -v es="$(per_event echo-sat)" 'BEGIN {
  printf "  server CPU per event, relay / echo: paced %.2f, saturated %.2f\n",
         (e > 0 ? r / e : 0), (es > 0 ? rs / es : 0) }'
goal "relay p99, $ROOMS rooms paced" "$(field relay p99)" "<" 2 "ms"
goal "echo p99, $((2 * ROOMS)) connections paced (peer)" "$(field echo p99)" "<" 2 "ms"
SAT_RATIO="$(awk -v r="$(field relay-sat msgs/s)" -v e="$(field echo-sat msgs/s)" \
  'BEGIN {printf "%.2f", (e > 0 ? r / e : 0)}')"
goal "saturated throughput relay / echo" "$SAT_RATIO" ">=" 0.5 "x"
for r in relay echo relay-sat echo-sat; do
  goal "$r: messages lost" "$(field "$r" lost)" "==" 0 ""
  goal "$r: messages out of order" "$(field "$r" reordered)" "==" 0 ""
  goal "$r: clients refused or failed" "$(field "$r" failed)" "==" 0 ""
done
goals_summary
