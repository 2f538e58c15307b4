#!/usr/bin/env bash
# Quizoria's one entry point: set up the machine, build, test, play.
#   ./quizoria.sh setup        install Debian packages (idempotent), configure and build
#   ./quizoria.sh test         setup, then every test suite (normal and ASan+UBSan builds)
#   ./quizoria.sh play [...]   setup if needed, start the local services and open the app
#   ./quizoria.sh play --web [--lan]  the same services, the app served to a browser
#   ./quizoria.sh bench        build and run the benchmarks
#   ./quizoria.sh broadcast [START]  play the demo episode's programme (the "television")
#   ./quizoria.sh check-format  the C++ files against .clang-format (CI runs it)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
JOBS="${QZ_JOBS:-$(nproc)}"

log() { printf '== %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

wanted_packages() {
  local files=(deps/base.txt)
  if [ "${1:-}" = "test" ] || [ "${1:-}" = "bench" ]; then
    files=(deps/*.txt)
  else
    for f in deps/*.txt; do
      case "$f" in deps/test-*|deps/bench-*) ;; *) files+=("$f") ;; esac
    done
  fi
  cat "${files[@]}" | sed 's/#.*//' | awk 'NF {print $1}' | sort -u
}

install_packages() {
  local missing=()
  for p in $(wanted_packages "${1:-}"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# configure_build DIR FRESH_ONLY... -- ALWAYS...: the settings before "--" are given only to a
# tree configured for the first time, those after it every time (they win over a tree's own).
configure_build() {
  local dir="$1"; shift
  local fresh=() always=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do fresh+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  always=("$@")
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "${fresh[@]}" "${always[@]}"
  elif [ ${#always[@]} -gt 0 ]; then
    cmake -S . -B "$dir" "${always[@]}" >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS"
}

# setup [test|bench]: playing builds the product alone (no test or benchmark packages, warnings
# as warnings); the test command builds the suites with warnings as errors, as CI does.
cmd_setup() {
  install_packages "${1:-}"
  log "building (build/)"
  case "${1:-}" in
    test) configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- -DQZ_TESTS=ON -DQZ_WERROR=ON ;;
    bench) configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- -DQZ_TESTS=ON -DQZ_BENCH=ON ;;
    *) configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_TESTS=OFF -DQZ_BENCH=OFF \
         -DQZ_WERROR=OFF ;;
  esac
}

# The web build (build-web/): the engine and the app compiled to WebAssembly by emscripten.
build_web() {
  log "building the web app (build-web/)"
  if [ ! -f build-web/build.ninja ]; then
    NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  NODE_PATH=/usr/share/nodejs cmake --build build-web -j "$JOBS"
}

cmd_test() {
  cmd_setup test
  build_web
  log "building with AddressSanitizer + UBSan (build-asan/)"
  configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BENCH=OFF \
    -- -DQZ_TESTS=ON -DQZ_WERROR=ON
  local rc=0
  log "tests (normal build)"
  (cd build && ctest --output-on-failure -j "$JOBS" --timeout 900) || rc=1
  log "tests (ASan + UBSan build)"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest --output-on-failure -j "$JOBS" --timeout 900) || rc=1
  return $rc
}

cmd_bench() {
  cmd_setup bench
  # Every benchmark runs even when one fails (a timeout, a lost upload); the failures are
  # listed at the end and make the command fail.
  local failed=()
  for b in bench/*/run.sh; do
    [ -x "$b" ] || continue
    "$b" build || failed+=("$b")
  done
  if [ ${#failed[@]} -gt 0 ]; then
    log "benchmarks that failed: ${failed[*]}"
    return 1
  fi
}

# The layout check of CI: clang-format comes with the test packages.
cmd_check_format() {
  install_packages test
  tools/check_format.sh
}

cmd_broadcast() {
  cmd_setup
  cmake --build build --target episode-demo quizoria-broadcast quizoria-server
  # The local server times the answers on the broadcast clock: tell it where the programme
  # starts playing (the served episode of the play data folder, when there is one).
  local data="${QZ_PLAY_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/quizoria}/server" id
  if [ -d "$data" ]; then
    id=$(build/server/quizoria-server episode list --data "$data" 2>/dev/null |
      sed -n 's/^#\([0-9]*\) .*(servi).*/\1/p' | head -1)
    if [ -n "$id" ]; then
      build/server/quizoria-server episode on-air "$id" "${1:-0}" --data "$data" >/dev/null || true
    fi
  fi
  exec build/tools/broadcast/quizoria-broadcast build/episode-demo/broadcast.wav "$@"
}

cmd_play() {
  if [ "${1:-}" = "--web" ]; then
    shift
    cmd_setup
    build_web
    exec tools/play_web.sh "$@"
  fi
  cmd_setup
  exec tools/play.sh "$@"
}

case "${1:-}" in
  setup) shift; cmd_setup "$@" ;;
  test) shift; cmd_test "$@" ;;
  bench) shift; cmd_bench "$@" ;;
  play) shift; cmd_play "$@" ;;
  broadcast) shift; cmd_broadcast "$@" ;;
  check-format) shift; cmd_check_format "$@" ;;
  *) echo "usage: $0 setup|test|play|bench|broadcast|check-format" >&2; exit 2 ;;
esac
