# What each runner's log says it passed, failed and skipped, as "PASSED FAILED SKIPPED"; a
# log that holds no summary prints nothing and returns 1. Sourced by run-tests.sh. A skipped
# test is neither passed nor failed, whichever runner counted it where.

# ctest counts a skipped test among the passed ones and lists it, marked "(Skipped)", under
# "The following tests did not run:".
ctest_counts() { # log
  local summary total nfail nskip
  summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  [ -n "$summary" ] || return 1
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  nskip=$(sed -n '/^The following tests did not run:/,/^$/p' "$1" | grep -cE '^\s+[0-9]+ - .*\(Skipped\)$')
  echo "$((total - nfail - nskip)) $nfail $nskip"
}

# node --test's TAP summary: tests a time limit cancelled count as failed, todo ones as skipped.
tap_counts() { # log
  local p f s
  p=$(grep -E '^# pass [0-9]+' "$1" | tail -1 | awk '{print $3}')
  [ -n "$p" ] || return 1
  f=$(grep -E '^# (fail|cancelled) [0-9]+' "$1" | tail -2 | awk '{n += $3} END {print n + 0}')
  s=$(grep -E '^# (skipped|todo) [0-9]+' "$1" | tail -2 | awk '{n += $3} END {print n + 0}')
  echo "$p $f $s"
}

# Vitest's JSON report: a test file that failed to load counts as a failed test.
vitest_counts() { # json
  [ -f "$1" ] || return 1
  node -e 'const r = require(process.argv[1]);
console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites || 0), (r.numPendingTests || 0) + (r.numTodoTests || 0));' "$1"
}
