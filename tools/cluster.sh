#!/usr/bin/env bash
# A local Quizoria cluster on loopback: PostgreSQL (in a folder of its own, run as the system
# user qzpg when started as root: PostgreSQL refuses root), Redis, three quizoria-server HTTP
# nodes on the shared store, two rooms nodes, and haproxy in front of both groups.
#   tools/cluster.sh up       start what is not running (the first start creates the database)
#   tools/cluster.sh down     stop everything (the data stays in the cluster folder)
#   tools/cluster.sh status   one line per process, with the balancer's view of the nodes
# Environment: QZ_BUILD (build folder, default build/), QZ_CLUSTER_DIR (default
# build/cluster), QZ_CLUSTER_PORT (the balancer's HTTP port, default 8580; the rooms balancer
# takes the next one, the nodes, PostgreSQL, Redis and haproxy's statistics the ten after).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QZ_BUILD:-$ROOT/build}"
DIR="${QZ_CLUSTER_DIR:-$BUILD/cluster}"
BASE="${QZ_CLUSTER_PORT:-8580}"
SERVER="$BUILD/server/quizoria-server"
ROOMS="$BUILD/rooms/quizoria-rooms"

HTTP_PORT=$BASE
ROOMS_PORT=$((BASE + 1))
NODE_PORTS=($((BASE + 2)) $((BASE + 3)) $((BASE + 4)))
ROOMS_NODE_PORTS=($((BASE + 5)) $((BASE + 6)))
PG_PORT=$((BASE + 7))
REDIS_PORT=$((BASE + 8))
STATS_PORT=$((BASE + 9))
PG_URL="postgresql://qzpg@127.0.0.1:$PG_PORT/quizoria"
REDIS_URL="redis://127.0.0.1:$REDIS_PORT"

say() { printf '== %s\n' "$*"; }
die() { printf 'cluster: %s\n' "$*" >&2; exit 1; }

pg_bin() {
  local best=""
  for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && best="$d"; done
  [ -n "$best" ] || die "PostgreSQL is not installed (Debian package postgresql; ./quizoria.sh setup)"
  echo "$best"
}

as_pg() { # command...: as qzpg when root, else as this user
  if [ "$(id -u)" -eq 0 ]; then runuser -u qzpg -- "$@"; else "$@"; fi
}

# A process of the pid file that runs (a killed one its new parent has not reaped yet is a
# zombie: it counts as gone).
alive() {
  [ -f "$1" ] || return 1
  local pid; pid="$(cat "$1")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  local state; state="$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || echo X)"
  [ "$state" != Z ] && [ "$state" != X ]
}
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() { # port, what, log
  for _ in $(seq 1 150); do port_open "$1" && return 0; sleep 0.1; done
  [ -f "${3:-}" ] && tail -20 "$3" >&2
  die "$2 does not answer on port $1"
}
wait_health() { # port, log
  for _ in $(seq 1 300); do
    curl -fsS "http://127.0.0.1:$1/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  tail -20 "$2" >&2
  die "the node on port $1 is not healthy"
}

start_postgres() {
  local bin; bin="$(pg_bin)"
  if [ "$(id -u)" -eq 0 ] && ! id -u qzpg >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin qzpg
  fi
  mkdir -p "$DIR/pg"
  if [ "$(id -u)" -eq 0 ]; then
    chown qzpg "$DIR/pg"
    runuser -u qzpg -- test -w "$DIR/pg" ||
      die "the user qzpg cannot enter $DIR/pg: put QZ_CLUSTER_DIR below folders others may enter"
  fi
  if [ ! -f "$DIR/pg/data/PG_VERSION" ]; then
    say "initdb into $DIR/pg/data"
    as_pg "$bin/initdb" -D "$DIR/pg/data" -A trust -U qzpg -E UTF8 --locale=C >"$DIR/pg/initdb.log" 2>&1 ||
      die "initdb failed (see $DIR/pg/initdb.log)"
  fi
  if as_pg "$bin/pg_ctl" -D "$DIR/pg/data" status >/dev/null 2>&1; then return 0; fi
  say "PostgreSQL on 127.0.0.1:$PG_PORT"
  as_pg "$bin/pg_ctl" -D "$DIR/pg/data" -l "$DIR/pg/server.log" -w -t 60 \
    -o "-k $DIR/pg -c listen_addresses=127.0.0.1 -p $PG_PORT -c max_connections=300" start >/dev/null ||
    die "PostgreSQL did not start (see $DIR/pg/server.log)"
  as_pg "$bin/psql" -h 127.0.0.1 -p "$PG_PORT" -U qzpg -d postgres -tAc \
    "SELECT 1 FROM pg_database WHERE datname = 'quizoria'" | grep -q 1 ||
    as_pg "$bin/createdb" -h 127.0.0.1 -p "$PG_PORT" -U qzpg quizoria
}

start_redis() {
  alive "$DIR/redis.pid" && return 0
  command -v redis-server >/dev/null || die "redis-server is not installed (./quizoria.sh setup)"
  say "Redis on 127.0.0.1:$REDIS_PORT (no persistence: ranks are rebuilt from PostgreSQL)"
  redis-server --bind 127.0.0.1 --port "$REDIS_PORT" --save '' --appendonly no \
    --daemonize yes --pidfile "$DIR/redis.pid" --logfile "$DIR/redis.log" --dir "$DIR"
  wait_port "$REDIS_PORT" Redis "$DIR/redis.log"
}

start_node() { # index
  local i="$1" port="${NODE_PORTS[$1]}"
  alive "$DIR/node$i.pid" && return 0
  [ -x "$SERVER" ] || die "$SERVER is not built (./quizoria.sh setup)"
  local extra=()
  # Behind the balancer every request comes from 127.0.0.1; trust its X-Forwarded-For where
  # this build knows how.
  "$SERVER" --help 2>/dev/null | grep -q -- --trusted-proxy && extra+=(--trusted-proxy 127.0.0.1)
  say "HTTP node $i on 127.0.0.1:$port"
  # One data folder for the three: photos, submissions and episodes' files, as a shared
  # volume would hold them.
  QZ_GAME_SECRET="$(cat "$DIR/game.secret")" \
  "$SERVER" serve --host 127.0.0.1 --port "$port" --store "$PG_URL" --redis "$REDIS_URL" \
    --data "$DIR/data" --public-url "http://127.0.0.1:$HTTP_PORT/" "${extra[@]}" \
    --rooms-secret-file "$DIR/rooms.secret" \
    ${QZ_CLUSTER_SERVER_ARGS:-} >"$DIR/node$i.log" 2>&1 &
  echo $! >"$DIR/node$i.pid"
}

start_rooms_node() { # index
  local i="$1" port="${ROOMS_NODE_PORTS[$1]}"
  alive "$DIR/rooms$i.pid" && return 0
  [ -x "$ROOMS" ] || die "$ROOMS is not built (./quizoria.sh setup)"
  say "rooms node $i on 127.0.0.1:$port"
  # One lobby for both: the nodes share their rooms through Redis. --route is the node's
  # server name in haproxy's rooms backend: a reconnecting app asks for it (?node=rooms$i).
  "$ROOMS" --port "$port" --bind 127.0.0.1 --rooms-secret-file "$DIR/rooms.secret" \
    --redis "$REDIS_URL" --route "rooms$i" >"$DIR/rooms$i.log" 2>&1 &
  echo $! >"$DIR/rooms$i.pid"
}

write_haproxy_config() {
  # Two descriptors per proxied connection, within this shell's limit.
  local files; files="$(ulimit -n)"
  [ "$files" = unlimited ] && files=40000
  local maxconn=$(( (files - 200) / 2 ))
  [ $maxconn -gt 20000 ] && maxconn=20000
  {
    echo "global"
    echo "  maxconn $maxconn"
    echo "defaults"
    echo "  mode http"
    echo "  timeout connect 2s"
    echo "  timeout client 60s"
    echo "  timeout server 60s"
    echo "  timeout tunnel 1h"
    echo "  retries 3"
    echo "  option redispatch"
    echo "frontend api"
    echo "  bind 127.0.0.1:$HTTP_PORT"
    echo "  option forwardfor"
    echo "  default_backend nodes"
    echo "backend nodes"
    echo "  balance roundrobin"
    echo "  option httpchk GET /health"
    echo "  http-check expect status 200"
    echo "  default-server inter 500ms fall 2 rise 2"
    for i in 0 1 2; do echo "  server node$i 127.0.0.1:${NODE_PORTS[$i]} check"; done
    echo "frontend rooms"
    echo "  bind 127.0.0.1:$ROOMS_PORT"
    echo "  option forwardfor"
    echo "  default_backend rooms_nodes"
    echo "backend rooms_nodes"
    # New players spread over both rooms nodes (they share one lobby through Redis). A
    # session lives on its node, which names itself in its welcome ("node": "rooms0"); the app
    # reconnects with ?node=rooms0 and comes back to it. A hint naming a node that is down is
    # ignored: that player gets the balance's pick and a fresh session (its duel had ended with
    # its node anyway). QZ_CLUSTER_ROOMS_BALANCE=first puts everybody on the first healthy node.
    echo "  balance ${QZ_CLUSTER_ROOMS_BALANCE:-roundrobin}"
    echo "  default-server inter 500ms fall 2 rise 2"
    for i in 0 1; do echo "  use-server rooms$i if { urlp(node) -m str rooms$i }"; done
    for i in 0 1; do echo "  server rooms$i 127.0.0.1:${ROOMS_NODE_PORTS[$i]} check"; done
    echo "listen stats"
    echo "  bind 127.0.0.1:$STATS_PORT"
    echo "  stats enable"
    echo "  stats uri /"
  } >"$DIR/haproxy.cfg"
}

start_haproxy() {
  alive "$DIR/haproxy.pid" && return 0
  command -v haproxy >/dev/null || die "haproxy is not installed (./quizoria.sh setup)"
  write_haproxy_config
  say "haproxy: API on http://127.0.0.1:$HTTP_PORT/, rooms on ws://127.0.0.1:$ROOMS_PORT/"
  haproxy -f "$DIR/haproxy.cfg" -D -p "$DIR/haproxy.pid" >"$DIR/haproxy.log" 2>&1 ||
    die "haproxy did not start (see $DIR/haproxy.log)"
  wait_port "$HTTP_PORT" haproxy "$DIR/haproxy.log"
}

# The secrets every node shares, made once for the cluster's folder and readable by its owner
# only: the rooms tickets' (HTTP nodes issue, rooms nodes check) and the dealt games' (any
# node takes the score of a game another dealt).
make_secrets() {
  umask 077
  [ -s "$DIR/rooms.secret" ] || od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$DIR/rooms.secret"
  [ -s "$DIR/game.secret" ] || od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$DIR/game.secret"
  umask 022
}

cmd_up() {
  mkdir -p "$DIR/data"
  make_secrets
  start_postgres
  start_redis
  # The first node alone first: it creates the schema and seeds the bank once.
  start_node 0
  wait_health "${NODE_PORTS[0]}" "$DIR/node0.log"
  start_node 1
  start_node 2
  wait_health "${NODE_PORTS[1]}" "$DIR/node1.log"
  wait_health "${NODE_PORTS[2]}" "$DIR/node2.log"
  start_rooms_node 0
  start_rooms_node 1
  wait_port "${ROOMS_NODE_PORTS[0]}" "rooms node 0" "$DIR/rooms0.log"
  wait_port "${ROOMS_NODE_PORTS[1]}" "rooms node 1" "$DIR/rooms1.log"
  start_haproxy
  say "up: http://127.0.0.1:$HTTP_PORT/ and ws://127.0.0.1:$ROOMS_PORT/ (folder $DIR)"
}

stop_pid() { # pidfile, name
  if alive "$1"; then
    local pid; pid="$(cat "$1")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    say "stopped $2"
  fi
  rm -f "$1"
}

cmd_down() {
  stop_pid "$DIR/haproxy.pid" haproxy
  for i in 0 1; do stop_pid "$DIR/rooms$i.pid" "rooms node $i"; done
  for i in 0 1 2; do stop_pid "$DIR/node$i.pid" "HTTP node $i"; done
  stop_pid "$DIR/redis.pid" Redis
  if [ -f "$DIR/pg/data/PG_VERSION" ]; then
    local bin; bin="$(pg_bin)"
    if as_pg "$bin/pg_ctl" -D "$DIR/pg/data" status >/dev/null 2>&1; then
      as_pg "$bin/pg_ctl" -D "$DIR/pg/data" -m fast -w stop >/dev/null && say "stopped PostgreSQL"
    fi
  fi
}

line() { printf '%-14s %-8s %s\n' "$1" "$2" "$3"; }

cmd_status() {
  local rc=0
  if [ -f "$DIR/pg/data/PG_VERSION" ] && as_pg "$(pg_bin)/pg_ctl" -D "$DIR/pg/data" status >/dev/null 2>&1; then
    line PostgreSQL up "$PG_URL"
  else
    line PostgreSQL down ""; rc=1
  fi
  if alive "$DIR/redis.pid"; then line Redis up "$REDIS_URL"; else line Redis down ""; rc=1; fi
  for i in 0 1 2; do
    local port="${NODE_PORTS[$i]}" state=down
    alive "$DIR/node$i.pid" && state=up
    [ $state = up ] && ! curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && state=sick
    [ $state = up ] || rc=1
    line "http node $i" $state "http://127.0.0.1:$port/"
  done
  for i in 0 1; do
    local state=down
    alive "$DIR/rooms$i.pid" && state=up
    [ $state = up ] || rc=1
    line "rooms node $i" $state "ws://127.0.0.1:${ROOMS_NODE_PORTS[$i]}/"
  done
  if alive "$DIR/haproxy.pid"; then
    line haproxy up "http://127.0.0.1:$HTTP_PORT/ ws://127.0.0.1:$ROOMS_PORT/ stats http://127.0.0.1:$STATS_PORT/"
  else
    line haproxy down ""; rc=1
  fi
  return $rc
}

case "${1:-}" in
  up) cmd_up ;;
  down) cmd_down ;;
  status) cmd_status ;;
  *) echo "usage: $0 up|down|status" >&2; exit 2 ;;
esac
