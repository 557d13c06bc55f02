#!/usr/bin/env bash
# Checks (or with --write, applies) the committed formats: .clang-format for the native
# sources, .prettierrc.json for the front-end's and the tests' script files. Only files
# git knows are looked at, so build trees and installed packages never are.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  "" | --write) ;;
  *) echo "usage: tools/check-format.sh [--write]" >&2; exit 2 ;;
esac
what=${FORMAT_ONLY:-native web}

status=0
if [[ " $what " == *" native "* ]]; then
  mapfile -t native < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' ':!:tests/fuzz/corpus/**')
  if [ "$mode" = --write ]; then
    clang-format -i "${native[@]}"
  elif ! clang-format --dry-run -Werror "${native[@]}"; then
    echo "check-format: native files differ from .clang-format; tools/check-format.sh --write applies it" >&2
    status=1
  fi
fi
if [[ " $what " == *" web "* ]]; then
  source tools/node-env.sh
  mapfile -t web < <(git ls-files -- 'frontend/*.ts' 'frontend/*.tsx' 'frontend/*.js' 'frontend/*.mjs' 'frontend/*.mts' \
    'tests/*.mjs' 'bench/*.mjs' 'tools/*.mjs')
  prettier=frontend/node_modules/.bin/prettier
  if [ "$mode" = --write ]; then
    "$prettier" --log-level warn --write "${web[@]}"
  elif ! "$prettier" --log-level warn --check "${web[@]}"; then
    echo "check-format: script files differ from .prettierrc.json; tools/check-format.sh --write applies it" >&2
    status=1
  fi
fi
exit "$status"
