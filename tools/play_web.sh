#!/usr/bin/env bash
# Plays Quizoria in a browser: starts quizoria-server (API, pages, photos, the rooms service
# and the web app of build-web/www at its root) on a local data folder and prints the address
# to open. Loopback only by default; --lan listens on every interface so that a phone on the
# same Wi-Fi can open the printed address. --play-along also opens the demo episode (built
# once into build/episode-demo) and prints the play-along's link. Ctrl-C stops the server.
#   tools/play_web.sh [--lan] [--port N] [--play-along]
# Environment: QZ_BUILD (default build/), QZ_BUILD_WEB (default build-web/), QZ_PLAY_DATA.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QZ_BUILD:-$ROOT/build}"
WWW="${QZ_BUILD_WEB:-$ROOT/build-web}/www"
SERVER="$BUILD/server/quizoria-server"
DATA="${QZ_PLAY_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/quizoria}"
PORT="${QZ_PLAY_PORT:-8480}"
HOST=127.0.0.1
ADDRESS=127.0.0.1
PLAY_ALONG=0

say() { printf '== %s\n' "$*"; }
die() { printf 'play --web: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --lan) HOST=0.0.0.0
           ADDRESS="$(ip -4 route get 1.1.1.1 2>/dev/null | awk '{for (i=1;i<NF;i++) if ($i=="src") print $(i+1)}')"
           [ -n "$ADDRESS" ] || ADDRESS="$(hostname -I | awk '{print $1}')"
           [ -n "$ADDRESS" ] || die "no local network address found" ;;
    --port) PORT="$2"; shift ;;
    --play-along) PLAY_ALONG=1 ;;
    *) die "unknown option $1 (--lan, --port N, --play-along)" ;;
  esac
  shift
done
ROOMS_PORT=$((PORT + 1))

[ -x "$SERVER" ] || die "$SERVER is not built (run ./quizoria.sh setup)"
[ -f "$WWW/index.html" ] || die "$WWW is not built (run ./quizoria.sh play --web)"
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port_open "$PORT" && die "port $PORT is taken: stop what listens there or pass --port N"

EPISODE_ARGS=()
if [ $PLAY_ALONG -eq 1 ]; then
  say "building the demo episode (once; about 15 s) into $BUILD/episode-demo"
  cmake --build "$BUILD" --target episode-demo quizoria-broadcast >/dev/null ||
    die "the demo episode could not be built"
  EPISODE_ARGS=(--episode "$BUILD/episode-demo")
fi

mkdir -p "$DATA/server"
LOG="$DATA/server.log"
"$SERVER" serve --host "$HOST" --port "$PORT" --rooms-port "$ROOMS_PORT" --data "$DATA/server" \
  --public-url "http://$ADDRESS:$PORT/" --web "$WWW" "${EPISODE_ARGS[@]}" >"$LOG" 2>&1 &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 150); do
  port_open "$PORT" && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$LOG" >&2; die "quizoria-server stopped at start"; }
  sleep 0.1
done
port_open "$PORT" || { cat "$LOG" >&2; die "quizoria-server does not answer on port $PORT"; }
say "Quizoria is served at:  http://$ADDRESS:$PORT/"
[ "$HOST" = 0.0.0.0 ] && say "open it on a phone on the same Wi-Fi (then \"Add to Home Screen\")"
if [ $PLAY_ALONG -eq 1 ]; then
  say "the play-along (signed in):  http://$ADDRESS:$PORT/?direct"
  say "then play the programme within earshot: ./quizoria.sh broadcast [START, e.g. 0:40]"
fi
say "a new account is activated from its mail: $SERVER outbox --data $DATA/server"
say "server log: $LOG — Ctrl-C stops"
wait "$SERVER_PID"
