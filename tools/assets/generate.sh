#!/usr/bin/env bash
# Regenerates every image and sound of assets/ from the drawing and synthesis
# scripts beside this file. Deterministic: the same tools give the same bytes.
#   tools/assets/generate.sh            everything
#   tools/assets/generate.sh --check    regenerate into a scratch folder and
#                                       report files that differ from assets/
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
# Debian's interpreter, where python3-pil and python3-numpy live (a python3
# earlier on PATH, e.g. from pyenv, would not see them).
PY=/usr/bin/python3

need() {
  if ! "$@" >/dev/null 2>&1; then
    echo "generate.sh: missing tools; install them with: apt-get install $(sed 's/#.*//' "$ROOT/deps/tools.txt" | xargs)" >&2
    exit 1
  fi
}
need "$PY" -c 'import PIL, numpy'
need sox --version

OUT="$ROOT/assets"
if [ "${1:-}" = "--check" ]; then
  OUT="$(mktemp -d)"
  trap 'rm -rf "$OUT"' EXIT
fi

"$PY" "$HERE/make_images.py" "$OUT" >/dev/null
"$PY" "$HERE/make_sounds.py" "$OUT" >/dev/null

if [ "${1:-}" = "--check" ]; then
  rc=0
  while IFS= read -r f; do
    rel="${f#"$OUT"/}"
    if ! cmp -s "$f" "$ROOT/assets/$rel"; then echo "differs: assets/$rel"; rc=1; fi
  done < <(find "$OUT/images" "$OUT/sounds" -type f | sort)
  [ $rc -eq 0 ] && echo "assets are up to date"
  exit $rc
fi
echo "assets regenerated in $OUT (images/, sounds/)"
