#!/usr/bin/env bash
# Runs the web UI's Vitest suite; writes "passed failed" into COUNTS_FILE.
# Usage: scripts/ui-tests-unit.sh BUILD COUNTS_FILE
set -uo pipefail
cd "$(dirname "$0")/.."
counts=${2:?counts file}
report=$(mktemp)
trap 'rm -f "$report"' EXIT

(cd ui && npx --no-install vitest run --reporter=default --reporter=json --outputFile="$report")
status=$?

if [ -s "$report" ]; then
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const failedFiles = (r.testResults || []).filter((f) => f.status === "failed" && (f.assertionResults || []).length === 0).length;
    console.log(`${r.numPassedTests} ${r.numFailedTests + failedFiles}`);
  ' "$report" > "$counts"
else
  echo "0 1" > "$counts"
fi
read -r passed failed < "$counts"
echo "UI unit tests: $passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
