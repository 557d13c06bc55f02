#!/usr/bin/env bash
# Builds each libFuzzer target in tests/fuzz with clang and runs it briefly.
# Last line: "fuzz: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-15}
OUT=build-fuzz
mkdir -p "$OUT"
CXX=${FUZZ_CXX:-clang++-14}
FLAGS=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)
pass=0
fail=0
declare -A SOURCES=(
  [args_fuzz]="src/commands/args.cpp"
  [asset_path_fuzz]="src/shell/assets.cpp"
)
LIBS=(-lfmt -lbrotlidec)
for target in "${!SOURCES[@]}"; do
  echo "== $target"
  if ! $CXX "${FLAGS[@]}" "tests/fuzz/$target.cpp" ${SOURCES[$target]} "${LIBS[@]}" -o "$OUT/$target"; then
    echo "$target: build failed"
    fail=$((fail + 1))
    continue
  fi
  mkdir -p "$OUT/corpus-$target"
  cp -n tests/fuzz/corpus/$target/* "$OUT/corpus-$target/" 2>/dev/null || true
  if "$OUT/$target" -max_total_time="$SECONDS_EACH" -timeout=5 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$OUT/" "$OUT/corpus-$target" 2>"$OUT/$target.log"; then
    echo "$target: ok ($(grep -c . "$OUT/$target.log") log lines)"
    pass=$((pass + 1))
  else
    tail -30 "$OUT/$target.log"
    fail=$((fail + 1))
  fi
done
echo "fuzz: $pass passed, $fail failed"
