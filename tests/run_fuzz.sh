#!/usr/bin/env bash
# Builds one libFuzzer target with clang++ (libFuzzer + ASan + UBSan) in a tree of its own and
# runs it briefly from a few seeds. Warnings are the gcc build's gate, not this one's
# (-Wshadow=local is gcc's). Each target keeps its own tree, so that the suites can run at once.
# Usage: run_fuzz.sh server|rooms|app SOURCE_DIR BUILD_DIR [SECONDS]. Exit 77 = skipped (no
# clang++), 2 = an unknown target.
#   server  fuzz_server_request: the request handling of quizoria-server
#   rooms   fuzz_rooms_frames: the rooms service's frame reader and message scanner
#   app     fuzz_backend_answers: the app's decoding of the back-end's answers
set -euo pipefail
target="$1"
src="$2"
build="$3"
seconds="${4:-10}"

case "$target" in
  server)
    options=(-DQZ_PARTS=server -DQZ_TESTS=OFF -DQZ_FUZZ=ON)
    fuzzer=fuzz_server_request binary=server/fuzz_server_request max_len=4096 extra=() ;;
  rooms)
    options=(-DQZ_PARTS=rooms -DQZ_TESTS=OFF -DQZ_FUZZ=ON)
    fuzzer=fuzz_rooms_frames binary=rooms/fuzz_rooms_frames max_len=4096 extra=() ;;
  app)
    options=(-DQZ_SANITIZE=ON "-DQZ_PARTS=engine;app" -DQZ_TESTS=ON -DQZ_APP_FUZZ=ON)
    fuzzer=fuzz_backend_answers binary=tests/app/fuzz/fuzz_backend_answers max_len=65536
    extra=(-print_final_stats=1) ;;
  *)
    echo "run_fuzz.sh: unknown target '$target' (server, rooms or app)" >&2
    exit 2 ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzzing skipped"
  exit 77
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option -DQZ_WERROR=OFF -DQZ_BENCH=OFF \
    "${options[@]}" >/dev/null
fi
cmake --build "$build" --target "$fuzzer" -j "${QZ_JOBS:-4}"

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"

# A few well-formed requests to start from.
seeds_server() {
  printf 'GET /api/game/data HTTP/1.1\r\nHost: x\r\n\r\n' >"$corpus/game"
  printf 'GET /api/scores/%%2d1 HTTP/1.1\r\nHost: x\r\n\r\n' >"$corpus/scores"
  printf 'POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Length: 44\r\n\r\n{"email":"fuzz@exemple.ch","password":"x1"}' >"$corpus/login"
  printf 'POST /api/score HTTP/1.1\r\nHost: x\r\nContent-Length: 30\r\n\r\n{"idUser":"abc","score":12.5}' >"$corpus/score"
  printf 'POST /api/question HTTP/1.1\r\nHost: x\r\nidUser: a\r\nquestion: q\r\ncorrectAnswer: c\r\nwrongAnswer1: 1\r\nwrongAnswer2: 2\r\nwrongAnswer3: 3\r\nContent-Type: image/jpeg\r\nContent-Length: 6\r\n\r\n\xff\xd8\xff\xe0\xff\xd9' >"$corpus/question"
  printf 'POST /password/reset HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\ntoken=00&password=abcdef&confirmation=ab' >"$corpus/reset"
}

# A few client streams (masked with a zero key, so the text reads as is): a hello, an event in
# two fragments with a ping between, and a close.
frame() {  # frame FIRST_BYTE TEXT: one masked frame of up to 125 bytes
  printf "\\x$1\\x$(printf '%02x' $((0x80 + ${#2})))\\0\\0\\0\\0%s" "$2"
}
seeds_rooms() {
  { frame 81 '{"op":"hello","appId":"quizoria-local","appVersion":"5.0","userId":"u","displayName":"U"}'
    frame 81 '{"op":"createRoom","seq":1,"options":{"maxPlayers":2}}'; } >"$corpus/hello"
  { printf '\x07'; frame 01 '{"op":"event","code":'; frame 89 'hi'; frame 80 '1,"payload":[1,{"a":null}]}'
    frame 88 ''; } >"$corpus/fragments"
  printf '\x03\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xfb\0\0\0\0abcd' >"$corpus/long"
}

# The first byte picks the target (even: a call's envelope, odd: the game data) and, for a
# call, the status, the silent flag and whether a failure callback is given.
seeds_app() {
  printf '\x00{"error":"OK","data":{"idUser":42,"name":"Zo\xc3\xa9","nickname":"z"}}' >"$corpus/ok"
  printf '\x10{"error":"Mot de passe incorrect."}' >"$corpus/refused"
  printf '\x0a<html><body>502</body></html>' >"$corpus/html"
  local questions="" i
  for i in $(seq 1 32); do
    questions+="{\"person\":$(( (i - 1) % 2 + 1 )),\"question\":\"Q$i\",\"answers\":[\"A\",\"B\",\"C\",\"D\"]},"
  done
  local persons='{"name":"L","job":"J","theme":"T","photo":"{base}photos/a.jpg","filename":"a.jpg","filesize":1000},'
  persons+='{"name":"M","job":"J","theme":"T","photo":"","filename":"b.jpg","filesize":0}'
  printf '\x01{"error":"OK","data":{"gameData":{"persons":[%s],"questions":[%s]}}}' \
    "$persons" "${questions%,}" >"$corpus/game"
  printf '\x01{"error":"OK","data":{"gameData":{"persons":[],"questions":[]}}}' >"$corpus/empty-game"
}

"seeds_$target"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec "$build/$binary" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=4096 \
  "${extra[@]}" "$corpus"
