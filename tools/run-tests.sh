#!/usr/bin/env bash
# Runs every suite and ends with one line "N passed, N failed, N skipped" summed over all of
# them; a skipped test is neither passed nor failed.
# Expects `make build build-san` to have run (the Makefile's test target does that).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source tools/node-env.sh
source tools/test-counts.sh
LOGS=$ROOT/build/test-logs
mkdir -p "$LOGS"
PASSED=0
FAILED=0
SKIPPED=0

add() { # suite passed failed [skipped]
  local skipped=${4:-0}
  echo "== $1: $2 passed, $3 failed, $skipped skipped"
  PASSED=$((PASSED + $2))
  FAILED=$((FAILED + $3))
  SKIPPED=$((SKIPPED + skipped))
}

ctest_suite() { # name ctest-arguments...
  local name=$1 log=$LOGS/$1.log counts p f s
  shift
  ctest "$@" --output-on-failure -j "$(nproc)" --timeout 600 >"$log" 2>&1
  if counts=$(ctest_counts "$log"); then
    read -r p f s <<<"$counts"
    add "$name" "$p" "$f" "$s"
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$log" || true
  elif grep -q 'No tests were found' "$log"; then
    add "$name" 0 0
  else
    tail -30 "$log"
    add "$name" 0 1
  fi
}

# Native tests, built with the address and undefined-behaviour sanitizers.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
ctest_suite ctest --test-dir build-san
# The tests of glibc's own allocator, which the sanitizers replace, in the release build.
ctest_suite ctest-allocator --test-dir build -L '^allocator$'

# Front-end unit tests.
(cd frontend && npx vitest run --reporter=dot --reporter=json --outputFile.json="$LOGS/vitest.json") >"$LOGS/vitest.log" 2>&1
if counts=$(vitest_counts "$LOGS/vitest.json"); then
  read -r vp vf vs <<<"$counts"
  add vitest "$vp" "$vf" "$vs"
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
  local rc=$? counts p f s
  if ! counts=$(tap_counts "$LOGS/$name.log"); then
    if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
      echo "$name: stopped after ${NODE_SUITE_LIMIT_S} s; the last tests it began:"
      grep -E '^\s*# Subtest:' "$LOGS/$name.log" | tail -5
    fi
    tail -40 "$LOGS/$name.log"
    add "$name" 0 1
    return
  fi
  read -r p f s <<<"$counts"
  add "$name" "$p" "$f" "$s"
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

echo "$PASSED passed, $FAILED failed, $SKIPPED skipped"
[ "$FAILED" -eq 0 ]
