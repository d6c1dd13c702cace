#!/usr/bin/env bash
# Adds up the suites' "passed failed" files. A suite that wrote none crashed
# or did not run, and counts as failed.
dir=$1
passed=0
failed=0
for suite in wendle pelorin native; do
  if [ -s "$dir/$suite.txt" ]; then
    read -r p f < "$dir/$suite.txt"
    echo "$suite: $p passed, $f failed"
    passed=$((passed + p))
    failed=$((failed + f))
  else
    echo "$suite: did not finish"
    failed=$((failed + 1))
  fi
done
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
