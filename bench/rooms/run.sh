#!/usr/bin/env bash
# Rooms benchmark: rooms of two WebSocket clients relaying events through quizoria-rooms on
# loopback, beside a raw TCP echo of the same message size, in one run.
#   bench/rooms/run.sh <build dir>
# Environment: QZ_BENCH_ROOMS (10000), QZ_BENCH_SECONDS (10), QZ_BENCH_SERVICE_THREADS (8),
#              QZ_BENCH_LOAD_THREADS (8), QZ_BENCH_SIZE (128 bytes a message),
#              QZ_BENCH_PIN_FROM (first CPU of the pinned load threads; default: the last CPUs;
#              -1 leaves them to the scheduler).
# The relay and the echo use the same client code, the same threads and the same frames; the
# echo server runs as many threads as the service. The load average is printed with each figure:
# other work on the machine moves them.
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
load() { cut -d' ' -f1-3 /proc/loadavg; }
common=(--threads "$LOAD_THREADS" --seconds "$RUN_SECONDS" --size "$SIZE" --pin-from "$PIN_FROM")
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system ticks of a process
run() {  # run NAME SERVER_PID ARGS...: one measurement, with the load average and server CPU
  local name="$1" server="$2"; shift 2
  local before t0 c0; before="$(load)"; t0="$(date +%s.%N)"; c0="$(cpu "$server")"
  "$BENCH" "$@" "${common[@]}" | tee "$LOG/$name.txt"
  awk -v c="$(cpu "$server")" -v c0="$c0" -v t="$(date +%s.%N)" -v t0="$t0" -v hz="$(getconf CLK_TCK)" \
      -v b="$before" -v a="$(load)" 'BEGIN {
    printf "       load average before: %s, after: %s; server CPU %.2f cores\n", b, a,
           (c - c0) / hz / (t - t0) }'
}
run relay "$ROOMS_PID" relay --port "$ROOMS_PORT" --rooms "$ROOMS" --interval-ms 100
run echo "$ECHO_PID" echo --port "$ECHO_PORT" --conns $((2 * ROOMS)) --interval-ms 100

echo "== saturation: $SAT_ROOMS rooms (and $((2 * SAT_ROOMS)) echo connections), next message on arrival"
run relay-sat "$ROOMS_PID" relay --port "$ROOMS_PORT" --rooms "$SAT_ROOMS" --interval-ms 0
run echo-sat "$ECHO_PID" echo --port "$ECHO_PORT" --conns $((2 * SAT_ROOMS)) --interval-ms 0

rate() { grep -oE 'msgs/s=[0-9]+' "$1" | cut -d= -f2; }
awk -v r="$(rate "$LOG/relay.txt")" -v e="$(rate "$LOG/echo.txt")" \
    -v rs="$(rate "$LOG/relay-sat.txt")" -v es="$(rate "$LOG/echo-sat.txt")" 'BEGIN {
  printf "== throughput relay/echo: paced %.2f, saturated %.2f (goal: at least 0.5)\n",
         (e > 0 ? r / e : 0), (es > 0 ? rs / es : 0) }'
