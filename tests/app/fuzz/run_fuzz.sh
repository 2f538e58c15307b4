#!/usr/bin/env bash
# Builds fuzz_backend_answers with clang++ (libFuzzer + ASan + UBSan) in a tree of its own and
# runs it briefly. Warnings are the gcc build's gate, not this one's (-Wshadow=local is gcc's).
# Usage: run_fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]. Exit 77 = skipped (no clang++).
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
    -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option -DQZ_WERROR=OFF -DQZ_SANITIZE=ON \
    -DQZ_PARTS="engine;app" -DQZ_TESTS=ON -DQZ_BENCH=OFF -DQZ_APP_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzz_backend_answers -j "${QZ_JOBS:-4}"

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
# Seeds: the first byte picks the target (even: a call's envelope, odd: the game data) and,
# for a call, the status, the silent flag and whether a failure callback is given.
printf '\x00{"error":"OK","data":{"idUser":42,"name":"Zo\xc3\xa9","nickname":"z"}}' >"$corpus/ok"
printf '\x10{"error":"Mot de passe incorrect."}' >"$corpus/refused"
printf '\x0a<html><body>502</body></html>' >"$corpus/html"
questions=""
for i in $(seq 1 32); do
  questions+="{\"person\":$(( (i - 1) % 2 + 1 )),\"question\":\"Q$i\",\"answers\":[\"A\",\"B\",\"C\",\"D\"]},"
done
persons='{"name":"L","job":"J","theme":"T","photo":"{base}photos/a.jpg","filename":"a.jpg","filesize":1000},'
persons+='{"name":"M","job":"J","theme":"T","photo":"","filename":"b.jpg","filesize":0}'
printf '\x01{"error":"OK","data":{"gameData":{"persons":[%s],"questions":[%s]}}}' \
  "$persons" "${questions%,}" >"$corpus/game"
printf '\x01{"error":"OK","data":{"gameData":{"persons":[],"questions":[]}}}' >"$corpus/empty-game"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec "$build/tests/app/fuzz/fuzz_backend_answers" -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=4096 -print_final_stats=1 "$corpus"
