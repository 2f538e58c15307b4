#!/usr/bin/env bash
# Plays Quizoria on this desktop: starts quizoria-server (API, pages, photos and the rooms
# service) on a local data folder, seeded with the question bank on its first start, opens the
# app's window against it, and stops the server when the window closes.
#   tools/play.sh [--profile iphonex|android|iphone4|phone] [--platform android|ios]
#                 [--server URL] [--cluster] [--play-along]
#                 [any other option of quizoria, see quizoria --help]
# With --cluster the app talks to the local cluster of tools/cluster.sh (started if needed).
# With --server the app talks to that back-end and no server is started here.
# With --play-along the demo episode is built (once) and opened on the server, and the app
# opens on the play-along's welcome; `./quizoria.sh broadcast` then plays the programme.
# Environment: QZ_BUILD (build folder, default build/), QZ_PLAY_DATA (data folder, default
# ~/.local/share/quizoria), QZ_PLAY_PORT (default 8480; the rooms service takes the next port).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QZ_BUILD:-$ROOT/build}"
APP="$BUILD/app/desktop/quizoria"
SERVER="$BUILD/server/quizoria-server"
DATA="${QZ_PLAY_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/quizoria}"
PORT="${QZ_PLAY_PORT:-8480}"
ROOMS_PORT=$((PORT + 1))

say() { printf '== %s\n' "$*"; }
die() { printf 'play: %s\n' "$*" >&2; exit 1; }

[ -x "$APP" ] || die "$APP is not built (run ./quizoria.sh setup)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  die "no desktop display (DISPLAY is not set); under a virtual one: xvfb-run tools/play.sh"
fi

has_server=0
play_along=0
cluster=0
PASS=()
for a in "$@"; do
  [ "$a" = "--server" ] && has_server=1
  [ "$a" = "--play-along" ] && play_along=1
  if [ "$a" = "--cluster" ]; then cluster=1; else PASS+=("$a"); fi
done
set -- ${PASS[@]+"${PASS[@]}"}

# --cluster: the local cluster of tools/cluster.sh (started when not up, left running after
# the window closes: stop it with tools/cluster.sh down), through its load balancer.
if [ $cluster -eq 1 ] && [ $has_server -eq 0 ]; then
  "$ROOT/tools/cluster.sh" up || die "the local cluster did not start"
  CLUSTER_PORT="${QZ_CLUSTER_PORT:-8580}"
  mkdir -p "$DATA/app"
  say "opening the window against the cluster (tools/cluster.sh status | down)"
  exec "$APP" --data "$DATA/app" --server "http://127.0.0.1:$CLUSTER_PORT/" \
    --rooms "ws://127.0.0.1:$((CLUSTER_PORT + 1))/" "$@"
fi

EPISODE_ARGS=()
if [ $play_along -eq 1 ] && [ $has_server -eq 0 ]; then
  say "building the demo episode (once; about 15 s) into $BUILD/episode-demo"
  cmake --build "$BUILD" --target episode-demo quizoria-broadcast >/dev/null ||
    die "the demo episode could not be built"
  EPISODE_ARGS=(--episode "$BUILD/episode-demo")
fi

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

ARGS=()
SERVER_PID=""
stop_server() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    say "stopping quizoria-server"
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
}

if [ $has_server -eq 0 ]; then
  [ -x "$SERVER" ] || die "$SERVER is not built (run ./quizoria.sh setup)"
  port_open "$PORT" && die "port $PORT is taken: stop what listens there, set QZ_PLAY_PORT, or pass --server URL"
  mkdir -p "$DATA/server" "$DATA/app"
  LOG="$DATA/server.log"
  say "starting quizoria-server on http://127.0.0.1:$PORT/ (rooms on $ROOMS_PORT, data $DATA/server, log $LOG)"
  "$SERVER" serve --host 127.0.0.1 --port "$PORT" --rooms-port "$ROOMS_PORT" \
    --data "$DATA/server" --public-url "http://127.0.0.1:$PORT/" "${EPISODE_ARGS[@]}" >"$LOG" 2>&1 &
  SERVER_PID=$!
  trap stop_server EXIT
  trap 'exit 130' INT TERM
  for _ in $(seq 1 150); do
    port_open "$PORT" && break
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$LOG" >&2; die "quizoria-server stopped at start"; }
    sleep 0.1
  done
  port_open "$PORT" || { cat "$LOG" >&2; die "quizoria-server does not answer on port $PORT"; }
  say "a new account is activated from its mail: $SERVER outbox --data $DATA/server"
  ARGS+=(--server "http://127.0.0.1:$PORT/" --rooms "ws://127.0.0.1:$ROOMS_PORT/")
else
  mkdir -p "$DATA/app"
fi

if [ $play_along -eq 1 ]; then
  say "play-along: sign in, touch the welcome's panel, then in another terminal play the"
  say "programme within earshot of the microphone: ./quizoria.sh broadcast [START, e.g. 6:50]"
fi
say "opening the window (close it to stop)"
rc=0
"$APP" --data "$DATA/app" "${ARGS[@]}" "$@" || rc=$?
exit $rc
