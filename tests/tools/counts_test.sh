#!/usr/bin/env bash
# The summary's counts from real runs of ctest and node --test, and from a Vitest report: a
# skipped (or todo) test is counted apart, never as passed.
set -uo pipefail
source "$(dirname "$0")/../../tools/test-counts.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
expect() { # what expected actual
  if [ "$2" != "$3" ]; then
    echo "$1: expected '$2' (passed failed skipped), got '$3'"
    status=1
  fi
}

# A ctest project with two passing tests, one that skips itself as GoogleTest does, one failing.
mkdir "$dir/ct"
cat >"$dir/ct/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(counts NONE)
enable_testing()
add_test(NAME one COMMAND true)
add_test(NAME two COMMAND true)
add_test(NAME skips COMMAND sh -c "echo '[  SKIPPED ] needs something'")
set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME fails COMMAND false)
CMAKE
cmake -S "$dir/ct" -B "$dir/ct/build" >/dev/null || exit 1
ctest --test-dir "$dir/ct/build" >"$dir/ctest.log" 2>&1
expect ctest "2 1 1" "$(ctest_counts "$dir/ctest.log")"

# node --test with one test of each outcome.
cat >"$dir/outcomes.test.mjs" <<'JS'
import { test } from "node:test";
test("passes", () => {});
test("skipped", { skip: true }, () => {});
test("to do", { todo: true }, () => {});
test("fails", () => {
  throw new Error("no");
});
JS
node --test --test-reporter=tap "$dir/outcomes.test.mjs" >"$dir/tap.log" 2>&1
expect "node --test" "1 1 2" "$(tap_counts "$dir/tap.log")"

# Vitest's report: pending (skipped) and todo tests apart, a file that failed to load as failed.
echo '{"numPassedTests": 5, "numFailedTests": 1, "numFailedTestSuites": 1, "numPendingTests": 2, "numTodoTests": 1}' \
  >"$dir/vitest.json"
expect vitest "5 2 3" "$(vitest_counts "$dir/vitest.json")"

# A log without a summary gives no counts.
echo "Segmentation fault" >"$dir/cut.log"
expect "ctest, cut short" "" "$(ctest_counts "$dir/cut.log")"
expect "node --test, cut short" "" "$(tap_counts "$dir/cut.log")"
exit "$status"
