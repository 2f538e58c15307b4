#!/usr/bin/env bash
# Builds fuzz_rooms_frames with clang++ (libFuzzer + ASan + UBSan) in its own tree and runs it
# briefly (warnings are the gcc build's gate, not this one's).
# Usage: run_fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]. Exit 77 = skipped (no clang).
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
    -DQZ_PARTS=rooms -DQZ_TESTS=OFF -DQZ_BENCH=OFF -DQZ_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzz_rooms_frames -j "${QZ_JOBS:-4}"
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
# A few client streams to start from (masked with a zero key, so the text reads as is): a
# hello, an event in two fragments with a ping between, and a close.
frame() {  # frame FIRST_BYTE TEXT: one masked frame of up to 125 bytes
  printf "\\x$1\\x$(printf '%02x' $((0x80 + ${#2})))\\0\\0\\0\\0%s" "$2"
}
{ frame 81 '{"op":"hello","appId":"quizoria-local","appVersion":"5.0","userId":"u","displayName":"U"}'
  frame 81 '{"op":"createRoom","seq":1,"options":{"maxPlayers":2}}'; } >"$corpus/hello"
{ printf '\x07'; frame 01 '{"op":"event","code":'; frame 89 'hi'; frame 80 '1,"payload":[1,{"a":null}]}'
  frame 88 ''; } >"$corpus/fragments"
printf '\x03\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xfb\0\0\0\0abcd' >"$corpus/long"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec "$build/rooms/fuzz_rooms_frames" -max_total_time="$seconds" -max_len=4096 \
  -rss_limit_mb=4096 "$corpus"
