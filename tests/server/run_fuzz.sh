#!/usr/bin/env bash
# Builds fuzz_server_request with clang++ (libFuzzer + ASan + UBSan) in its own tree and runs
# it briefly (warnings are the gcc build's gate, not this one's). Usage: run_fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]. Exit 77 = skipped (no clang).
set -euo pipefail
src="$1"
build="$2"
seconds="${3:-10}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzzing skipped"
  exit 77
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option -DQZ_WERROR=OFF \
    -DQZ_PARTS=server -DQZ_TESTS=OFF -DQZ_BENCH=OFF -DQZ_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzz_server_request -j "${QZ_JOBS:-4}"
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
# A few well-formed requests to start from.
printf 'GET /api/game/data HTTP/1.1\r\nHost: x\r\n\r\n' >"$corpus/game"
printf 'GET /api/scores/%%2d1 HTTP/1.1\r\nHost: x\r\n\r\n' >"$corpus/scores"
printf 'POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Length: 44\r\n\r\n{"email":"fuzz@exemple.ch","password":"x1"}' >"$corpus/login"
printf 'POST /api/score HTTP/1.1\r\nHost: x\r\nContent-Length: 30\r\n\r\n{"idUser":"abc","score":12.5}' >"$corpus/score"
printf 'POST /api/question HTTP/1.1\r\nHost: x\r\nidUser: a\r\nquestion: q\r\ncorrectAnswer: c\r\nwrongAnswer1: 1\r\nwrongAnswer2: 2\r\nwrongAnswer3: 3\r\nContent-Type: image/jpeg\r\nContent-Length: 6\r\n\r\n\xff\xd8\xff\xe0\xff\xd9' >"$corpus/question"
printf 'POST /password/reset HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\ntoken=00&password=abcdef&confirmation=ab' >"$corpus/reset"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec "$build/server/fuzz_server_request" -max_total_time="$seconds" -max_len=4096 \
  -rss_limit_mb=4096 "$corpus"
