#!/usr/bin/env bash
# Runs every suite and ends with one line "N passed, N failed" summed over all of them.
# Expects `make build build-san` to have run (the Makefile's test target does that).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source tools/node-env.sh
LOGS=$ROOT/build/test-logs
mkdir -p "$LOGS"
PASSED=0
FAILED=0

add() { # suite passed failed
  echo "== $1: $2 passed, $3 failed"
  PASSED=$((PASSED + $2))
  FAILED=$((FAILED + $3))
}

# Native tests, built with the address and undefined-behaviour sanitizers.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-san --output-on-failure -j "$(nproc)" --timeout 600 >"$LOGS/ctest.log" 2>&1
summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$LOGS/ctest.log" | tail -1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  add ctest $((total - nfail)) "$nfail"
  grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$LOGS/ctest.log" || true
elif grep -q 'No tests were found' "$LOGS/ctest.log"; then
  add ctest 0 0
else
  tail -30 "$LOGS/ctest.log"
  add ctest 0 1
fi

# Front-end unit tests.
(cd frontend && npx vitest run --reporter=dot --reporter=json --outputFile.json="$LOGS/vitest.json") >"$LOGS/vitest.log" 2>&1
if [ -f "$LOGS/vitest.json" ]; then
  read -r vp vf < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites||0))' "$LOGS/vitest.json")
  add vitest "$vp" "$vf"
  [ "$vf" = 0 ] || tail -60 "$LOGS/vitest.log"
else
  tail -30 "$LOGS/vitest.log"
  add vitest 0 1
fi

# Front-end lint (React hooks rules, the direction of imports) and type checks, the .mjs tests
# included; each counts as one test, and a warning fails it.
check_step() { # name command...
  local name=$1
  shift
  if (cd frontend && "$@") >"$LOGS/$name.log" 2>&1; then
    add "$name" 1 0
  else
    tail -40 "$LOGS/$name.log"
    add "$name" 0 1
  fi
}
check_step eslint npx eslint --max-warnings=0 .
# The committed formats: .clang-format for the native sources, Prettier for the script files.
format_step() { # name what
  if FORMAT_ONLY=$2 tools/check-format.sh >"$LOGS/$1.log" 2>&1; then
    add "$1" 1 0
  else
    tail -40 "$LOGS/$1.log"
    add "$1" 0 1
  fi
}
format_step clang-format native
format_step prettier web
check_step typecheck npm run --silent typecheck

# Node test-runner suites: the page in headless Chromium, and the real program under Xvfb.
# A test file that hangs fails at its limit (this runner's limit holds for a file as a whole)
# and the next goes on; a suite that still has not ended at its limit is stopped and reported
# with the tests it had reached, so the run always ends with its summary. Tests a time limit
# cancelled count as failed.
NODE_TEST_LIMIT_MS=${NODE_TEST_LIMIT_MS:-600000}
NODE_SUITE_LIMIT_S=${NODE_SUITE_LIMIT_S:-1800}
node_suite() { # name files...
  local name=$1
  shift
  [ $# -gt 0 ] || return 0
  timeout -k 30 "$NODE_SUITE_LIMIT_S" node --test --test-concurrency=1 --test-timeout="$NODE_TEST_LIMIT_MS" \
    --test-reporter=tap "$@" >"$LOGS/$name.log" 2>&1
  local rc=$? p f
  p=$(grep -E '^# pass [0-9]+' "$LOGS/$name.log" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# (fail|cancelled) [0-9]+' "$LOGS/$name.log" | tail -2 | awk '{n += $3} END {print n + 0}')
  if [ -z "$p" ]; then
    if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
      echo "$name: stopped after ${NODE_SUITE_LIMIT_S} s; the last tests it began:"
      grep -E '^\s*# Subtest:' "$LOGS/$name.log" | tail -5
    fi
    tail -40 "$LOGS/$name.log"
    add "$name" 0 1
    return
  fi
  add "$name" "$p" "$f"
  [ "$f" = 0 ] || grep -E -B2 -A25 '^\s*not ok' "$LOGS/$name.log" | head -150
}
shopt -s nullglob globstar
node_suite browser frontend/tests/browser/**/*.test.mjs
node_suite e2e tests/e2e/**/*.test.mjs

# Fuzz targets, each run briefly.
tools/fuzz.sh >"$LOGS/fuzz.log" 2>&1
read -r fp ff < <(tail -1 "$LOGS/fuzz.log" | awk '/^fuzz:/ {print $2, $4; exit} {print 0, 1}')
add fuzz "$fp" "$ff"
[ "$ff" = 0 ] || tail -40 "$LOGS/fuzz.log"

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
