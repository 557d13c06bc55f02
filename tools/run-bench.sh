#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks report; they never fail the build.
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/node-env.sh
for b in build/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 2>&1 | grep -vE '^(\*\*\*|WARNING)' || true
done
for b in bench/*_bench.mjs; do
  echo "== $(basename "$b")"
  timeout 1500 node "$b" || echo "(did not finish)"
done
