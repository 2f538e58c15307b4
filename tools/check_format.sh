#!/usr/bin/env bash
# Checks that every C++ file of the project's own code (app, engine, server, rooms, tests,
# bench, tools) is laid out as .clang-format says; foreign code (engine/third_party) is left
# as it came. Prints each difference and fails when there is one. Fix with clang-format -i.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- app engine server rooms tests bench tools |
                     grep -E '\.(c|cc|cpp|h|hpp)$' | grep -v '^engine/third_party/')
if [ ${#files[@]} -eq 0 ]; then
  echo "check_format: no C++ files found (not a git checkout?)" >&2
  exit 2
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check_format: the files above differ from .clang-format (clang-format -i FILE)" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files follow .clang-format"
